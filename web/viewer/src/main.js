import 'uplot/dist/uPlot.min.css';
import './style.css';
import { KitScene } from './scene.js';
import { Panels, showStreamState } from './panels.js';
import { PositionPlots } from './plots.js';
import { ReplayBar } from './replay.js';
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

const replayBar = new ReplayBar(document.getElementById('replay-bar'));

let lastStatus = null;
let lastRecords = null;
let events = 0;
let pageRate = 0;
setInterval(() => { pageRate = events; events = 0; }, 1000);

// What the end-to-end test and a curious user can read.
window.kelodevView = { events: 0, state: 'connecting', last: null, scene };

openStream({
  onEvent(event) {
    events += 1;
    window.kelodevView.events += 1;
    window.kelodevView.last = event;
    lastStatus = event.status;
    // The tool samples the record 30 times a second whether or not a new one
    // came: only a moved count of records is news for the trails and plots.
    const fresh = !event.status.stale && event.status.records !== lastRecords;
    lastRecords = event.status.records;
    if (scene) scene.update(event.record, { fresh, known: event.status.records > 0 });
    panels.update(event.record, event.status);
    replayBar.show(event.status.replay);
    if (fresh) plots.update(event.record);
    else plots.pause();
  },
  onState(state, quiet) {
    window.kelodevView.state = state;
    // A stream that has stopped says nothing of the buttons held now.
    if (state !== 'live') panels.releaseInputs();
    showStreamState(state, lastStatus, quiet, pageRate);
  },
});
