// The record stream from the tool: an EventSource on /events that comes back
// by itself after the tool or the connection goes away, and a watchdog that
// calls the stream stale when the library stops publishing (the tool says so)
// or when no event arrives at all (the tool is gone).
export const STALE_SECONDS = 2;

export function openStream({ onEvent, onState }) {
  let lastEvent = 0;
  let lastStatus = null;
  let connected = false;
  const source = new EventSource('events');
  source.onopen = () => { connected = true; };
  source.onerror = () => { connected = false; };
  source.onmessage = (message) => {
    let event;
    try { event = JSON.parse(message.data); } catch { return; }
    lastEvent = performance.now();
    lastStatus = event.status;
    onEvent(event);
  };
  const judge = () => {
    const quiet = lastEvent ? (performance.now() - lastEvent) / 1000 : Infinity;
    let state;
    if (!lastEvent) state = connected ? 'waiting' : 'connecting';
    else if (quiet > STALE_SECONDS) state = connected ? 'stale' : 'disconnected';
    else if (lastStatus?.stale) state = lastStatus.records > 0 ? 'stale' : 'waiting';
    else state = 'live';
    onState(state, quiet);
  };
  setInterval(judge, 250);
  return source;
}
