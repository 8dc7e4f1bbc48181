// Reads the bridge's ping, follows its event stream and posts one script
// request; what came is left in window.bridgeResult.
(async function () {
  const result = {events: []};
  window.bridgeResult = result;
  const ping = await fetch('/ping');
  result.ping = {status: ping.status, body: await ping.text(),
                 esnHeader: ping.headers.get('X-ZEQ-ESN') !== null,
                 allowOrigin: ping.headers.get('Access-Control-Allow-Origin')};
  const again = location.search.indexOf('again=1') >= 0;
  const source = new EventSource('/eventsource?objectFilter=zoka.widget');
  let answered = false;
  // Done when the request's answer came on the stream and its post returned.
  function settle() {
    if (!answered || result.ipc === undefined) return;
    source.close();
    window.bridgeDone = true;
  }
  // Once the sync is complete the stream is served: an answer to a request
  // sent before (when the stream has only opened) may not reach it.
  async function post() {
    // A Blob keeps the type exactly "text/plain": the body is JSON.
    const body = new Blob([JSON.stringify({object: 'zoka.widget', property: 'colour', value: 'green'})],
                          {type: 'text/plain'});
    const reply = await fetch('/ipc', {method: 'POST', body: body});
    result.ipc = reply.status;
    settle();
  }
  source.onmessage = function (event) {
    result.events.push(event.data);
    const message = JSON.parse(event.data);
    if (again) {
      if (message.name !== 'ObjectSyncComplete') return;
      source.close();
      window.bridgeDone = true;
    } else if (message.object === 'zoka.widget' && event.data.indexOf('"green"') >= 0) {
      answered = true;
      settle();
    } else if (message.name === 'ObjectSyncComplete') {
      post();
    }
  };
})();
