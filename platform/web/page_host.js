// The page's side of page_host.h, linked into the module as a JavaScript library. The page
// hands its own callbacks in as `pageHost` when it creates the module:
//   onYield()                              the program is about to give the page a turn
//   onRecord(start_cycles, hz, ticks, kind) a tone record was queued
//   onJump(to_cycles)                      the player jumped; the records after it are the new
//                                          timeline's
mergeInto(LibraryManager.library, {
  // One turn of the event loop without a timer. Timers that nest are held to 4 ms or more: a
  // chain of 200 setTimeout(0) turns took 3.98 ms a turn in headless Chromium, a chain of
  // MessageChannel turns 0.015 ms, so at one turn every 8 ms timers would cost the show a third
  // of the page's time.
  $pageTurn: {
    channel: null,
    waiting: [],
    next: function (resume) {
      if (!pageTurn.channel) {
        pageTurn.channel = new MessageChannel();
        pageTurn.channel.port1.onmessage = function () {
          pageTurn.waiting.shift()();
        };
      }
      pageTurn.waiting.push(resume);
      pageTurn.channel.port2.postMessage(0);
    },
  },

  // The sleep under way, which web_host_wake and the page's frames cut short. web_host_wake
  // cannot resume the program itself: it is called from inside one of the module's functions,
  // and the program's stack may be rewound only from a turn of its own. The page's draw loop
  // can: it calls Module.wakeAtFrame() after drawing, with none of the module's functions
  // running.
  $pageSleep: {
    timer: 0,
    wakeUp: null,
    atFrame: false,
    take: function () {
      var wakeUp = pageSleep.wakeUp;
      clearTimeout(pageSleep.timer);
      pageSleep.wakeUp = null;
      return wakeUp;
    },
  },
  $pageSleep__postset: 'Module["wakeAtFrame"] = function () {' +
    '  if (pageSleep.wakeUp && pageSleep.atFrame) pageSleep.take()();' +
    '};',

  web_host_yield__deps: ['$pageTurn', '$pageSleep'],
  web_host_yield: function (ms, at_frame) {
    return Asyncify.handleSleep(function (wakeUp) {
      var host = Module['pageHost'];
      if (host) host['onYield']();
      if (ms > 0) {
        pageSleep.wakeUp = wakeUp;
        pageSleep.atFrame = at_frame !== 0;
        pageSleep.timer = setTimeout(function () {
          pageSleep.take()();
        }, ms);
      } else {
        pageTurn.next(wakeUp);
      }
    });
  },

  web_host_wake__deps: ['$pageTurn', '$pageSleep'],
  web_host_wake: function () {
    if (pageSleep.wakeUp) pageTurn.next(pageSleep.take());
  },

  web_host_record: function (start_cycles, pitch_hz, duration_ticks, kind) {
    var host = Module['pageHost'];
    if (host) host['onRecord'](start_cycles, pitch_hz, duration_ticks, kind);
  },

  web_host_jump: function (to_cycles) {
    var host = Module['pageHost'];
    if (host) host['onJump'](to_cycles);
  },
});
