// Transport of tarnwick-cli --http: each call is one POST to the loopback bridge, answered with
// {ok: true, value} or {ok: false, error, code}. The address is relative: the bridge serves the page
// and its calls below a token of its own.
function tarnwickTransport() {
  return async (call) => {
    let response;
    try {
      response = await fetch('__tarnwick/invoke', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(call),
        cache: 'no-store',
      });
    } catch (e) {
      throw '无法连接到 tarnwick-cli。';
    }
    let answer;
    try {
      answer = await response.json();
    } catch (e) {
      throw 'tarnwick-cli 的回答不是 JSON（HTTP ' + response.status + '）。';
    }
    if (answer && answer.ok === true) return answer.value;
    throw answer && typeof answer.error === 'string' ? answer : 'tarnwick-cli 的回答无法识别。';
  };
}
