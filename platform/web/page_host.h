#pragma once

#include <cstdint>

// What the page itself provides to the program: the functions of page_host.js, linked in as a
// JavaScript library. The program calls them on the page's one thread.
extern "C" {

// Gives the page a turn and returns after about `ms` milliseconds; with 0, after one pass of
// the page's event loop (drawing, input, the hand-off of records to the audio thread); with
// `at_frame` 1, as soon as the page has drawn its next frame if that comes sooner. The program's
// stack is saved and restored around the call (Asyncify).
void web_host_yield(double ms, int32_t at_frame);

// Ends the sleep of a web_host_yield under way at the page's next turn: a pause, a command or a
// stop has been posted for the program's clock to take.
void web_host_wake();

// One tone record for the audio worklet, in queue order. The start is a whole number of timer
// cycles, exact in a double for 7,500 years of show.
void web_host_record(double start_cycles, int32_t pitch_hz, int32_t duration_ticks, int32_t kind);

// The player jumped to `to_cycles`: the records handed over so far belong to the timeline
// jumped from, the ones that follow to the new one.
void web_host_jump(double to_cycles);
}
