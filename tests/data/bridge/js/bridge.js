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
  source.onmessage = function (event) {
    result.events.push(event.data);
    const message = JSON.parse(event.data);
    const answered = message.object === 'zoka.widget' && event.data.indexOf('"green"') >= 0;
    if (again ? message.name === 'ObjectSyncComplete' : answered) {
      source.close();
      window.bridgeDone = true;
    }
  };
  source.onopen = async function () {
    if (again) return;
    // A Blob keeps the type exactly "text/plain": the body is JSON.
    const body = new Blob([JSON.stringify({object: 'zoka.widget', property: 'colour', value: 'green'})],
                          {type: 'text/plain'});
    const reply = await fetch('/ipc', {method: 'POST', body: body});
    result.ipc = reply.status;
  };
})();
