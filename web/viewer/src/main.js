import 'uplot/dist/uPlot.min.css';
import './style.css';
import { KitScene } from './scene.js';
import { Panels, showStreamState } from './panels.js';
import { PositionPlots } from './plots.js';
import { openStream } from './stream.js';

let scene = null;
try {
  scene = new KitScene(document.getElementById('scene'));
} catch (error) {
  document.getElementById('scene').textContent = `no 3D view: ${error.message}`;
}
const panels = new Panels();
const plots = new PositionPlots(document.getElementById('plots'),
  [['head', 'Head position'], ['leftHand', 'Left controller'], ['rightHand', 'Right controller']]);

let lastStatus = null;
let events = 0;
let pageRate = 0;
setInterval(() => { pageRate = events; events = 0; }, 1000);

// What the end-to-end test and a curious user can read.
window.kelodevView = { events: 0, state: 'connecting', last: null };

openStream({
  onEvent(event) {
    events += 1;
    window.kelodevView.events += 1;
    window.kelodevView.last = event;
    lastStatus = event.status;
    if (scene) scene.update(event.record);
    panels.update(event.record, event.status);
    plots.update(event.record);
  },
  onState(state, quiet) {
    window.kelodevView.state = state;
    showStreamState(state, lastStatus, quiet, pageRate);
  },
});
