// The bridge world: top frame of the app's own pages only. It forwards calls to the host and
// honours `-webkit-app-region` (which WebKitGTK itself ignores) by asking the host to move the
// window when the primary button goes down inside a drag region.
(() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  if (!handlers || !handlers.tovrin) return;
  const tag = '__tovrin_bridge__';
  window.addEventListener('message', (event) => {
    const data = event.data;
    if (event.source !== window || !data || data[tag] !== 'call') return;
    event.stopImmediatePropagation();
    // The host answers a success with the answer's JSON text and a failure with { error }.
    const post = (answer) => window.postMessage({ [tag]: 'answer', id: data.id, ...answer }, '*');
    handlers.tovrin.postMessage(String(data.text)).then(
      (answer) => post(typeof answer === 'string' ? { ok: true, json: answer } : { ok: false, error: String(answer && answer.error) }),
      (error) => post({ ok: false, error: String(error && error.message || error) }));
  }, true);

  const computedRegions = typeof CSS !== 'undefined' && CSS.supports('-webkit-app-region', 'drag');
  let declared = [];
  const collectDeclared = () => {
    const found = [];
    const sheets = Array.from(document.styleSheets).filter((sheet) => sheet.href);
    Promise.all(sheets.map((sheet) => fetch(sheet.href).then((r) => r.text()).then((css) => {
      const ruleText = /([^{}]+)\{([^{}]*)\}/g;
      let match;
      while ((match = ruleText.exec(css)) !== null) {
        const value = /-webkit-app-region\s*:\s*(no-drag|drag)/.exec(match[2]);
        if (value) found.push({ selector: match[1].trim(), value: value[1] });
      }
    }).catch(() => {}))).then(() => { declared = found; });
  };
  const regionOf = (element) => {
    const inline = /-webkit-app-region\s*:\s*(no-drag|drag)/.exec(element.getAttribute('style') || '');
    if (inline) return inline[1];
    if (computedRegions) {
      const value = getComputedStyle(element).getPropertyValue('-webkit-app-region').trim();
      return value === 'drag' || value === 'no-drag' ? value : null;
    }
    let found = null;
    for (const rule of declared) {
      try { if (element.matches(rule.selector)) found = rule.value; } catch (_) {}
    }
    return found;
  };
  const inDragRegion = (target) => {
    for (let element = target; element && element.nodeType === 1; element = element.parentElement) {
      const region = regionOf(element);
      if (region) return region === 'drag';
    }
    return false;
  };
  if (!computedRegions) window.addEventListener('load', collectDeclared, { once: true });
  document.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || event.detail > 1 || !inDragRegion(event.target)) return;
    handlers.tovrinWindowDrag.postMessage('');
  }, true);
})();
