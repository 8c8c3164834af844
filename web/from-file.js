// From a file, the page's module is blocked (or its worklet and program are): say how to serve
// the page instead of loading forever. A classic script, which browsers run from files too.
if (location.protocol === 'file:') {
  document.getElementById('start').hidden = true;
  document.getElementById('controls').hidden = true;
  document.getElementById('from-file').hidden = false;
}
