// Run only by browsers without JavaScript modules, which have neither WebAssembly nor audio
// worklets.
document.getElementById('start').hidden = true;
document.getElementById('controls').hidden = true;
document.getElementById('unsupported').hidden = false;
document.getElementById('unsupported-message').textContent =
  'This browser cannot play the show: it has no WebAssembly and no Web Audio worklets.';
