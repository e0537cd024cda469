// The page's side of the bridge, in the page's own script world: `window.__TOVRIN_HOST__.invoke`.
// It holds no way into the native side itself; calls travel as window messages to the bridge
// world (bridge_world.js), which alone can reach the host. A message from any other window (a
// frame) is never taken for a call or an answer.
(() => {
  const tag = '__tovrin_bridge__';
  const pending = new Map();
  let next = 1;
  window.addEventListener('message', (event) => {
    const data = event.data;
    if (event.source !== window || !data || data[tag] !== 'answer') return;
    event.stopImmediatePropagation();
    const call = pending.get(data.id);
    if (!call) return;
    pending.delete(data.id);
    if (data.ok) call.resolve(JSON.parse(data.json)); else call.reject(data.error);
  }, true);
  const invoke = (name, args) => new Promise((resolve, reject) => {
    let text;
    try {
      text = JSON.stringify({ name: String(name), args: args === undefined ? {} : args });
    } catch (error) {
      reject(String(error));
      return;
    }
    const id = next++;
    pending.set(id, { resolve, reject });
    window.postMessage({ [tag]: 'call', id, text }, '*');
  });
  Object.defineProperty(window, '__TOVRIN_HOST__', {
    value: Object.freeze({ invoke }), writable: false, configurable: false, enumerable: false,
  });
})();
