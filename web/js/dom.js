// Small DOM helpers shared by the panels. Text always goes in as text, never as HTML.

export function h(tag, attrs = {}, ...children) {
  const el = document.createElement(tag);
  for (const [key, value] of Object.entries(attrs || {})) {
    if (value === undefined || value === null || value === false) continue;
    if (key === 'class') el.className = value;
    else if (key === 'text') el.textContent = value;
    else if (key.startsWith('on') && typeof value === 'function') el.addEventListener(key.slice(2), value);
    else if (key === 'dataset') Object.assign(el.dataset, value);
    else el.setAttribute(key, value === true ? '' : String(value));
  }
  append(el, children);
  return el;
}

function append(el, children) {
  for (const child of children) {
    if (child === undefined || child === null || child === false) continue;
    if (Array.isArray(child)) append(el, child);
    else el.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
}

export const $ = (selector, root = document) => root.querySelector(selector);

// Replaces an element's children as h() takes them: arrays flattened, null and false left out.
export function fill(el, ...children) {
  el.replaceChildren();
  append(el, children);
  return el;
}

// `detail` (optional) is the raw text behind the message, folded away under the message.
export function showMessage(el, text, kind = 'error', detail = '') {
  if (!text) {
    el.hidden = true;
    el.textContent = '';
    return;
  }
  el.hidden = false;
  el.dataset.kind = kind;
  el.replaceChildren(...[text, detail ? rawDetail(detail) : null].filter(Boolean));
}

export function rawDetail(text) {
  return h('details', { class: 'raw-detail' }, h('summary', { text: '技术细节' }), h('code', { text }));
}

function escapeRegExp(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

// The text as nodes with every occurrence of the terms (case-insensitive) wrapped in <mark>.
export function highlighted(text, terms) {
  // Longest first, so that a whole marker such as "Wexley (2019)" wins over its parts.
  const clean = [...new Set(terms.map((t) => String(t ?? '').trim()).filter((t) => t.length >= 2))]
    .sort((a, b) => b.length - a.length);
  if (!text) return [];
  if (!clean.length) return [text];
  const pattern = new RegExp(`(${clean.map(escapeRegExp).join('|')})`, 'giu');
  return String(text)
    .split(pattern)
    .map((part, i) => (i % 2 === 1 ? h('mark', { text: part }) : part))
    .filter((part) => part !== '');
}

// Grades as the interface shows them: always the word, never colour alone.
export const GRADES = {
  green: { word: 'PASS', label: '可采信' },
  yellow: { word: 'REVIEW', label: '需复核' },
  red: { word: 'FAIL', label: '高风险' },
  unverified: { word: '未核验', label: '待复核' },
};

export function gradeBadge(grade, { withLabel = false } = {}) {
  const g = GRADES[grade] || GRADES.unverified;
  const key = GRADES[grade] ? grade : 'unverified';
  return h('span', { class: `badge grade-${key}` }, g.word, withLabel ? h('span', { class: 'badge-label', text: g.label }) : null);
}

export function downloadText(filename, text, type = 'application/json') {
  const url = URL.createObjectURL(new Blob([text], { type }));
  const a = h('a', { href: url, download: filename, hidden: true });
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 5000);
}

// A shared confirmation dialog; resolves true when the user confirms.
export function confirmAction(title, body, okText = '确认') {
  const dialog = $('#confirmDialog');
  $('#confirmTitle').textContent = title;
  $('#confirmBody').textContent = body;
  $('#confirmOk').textContent = okText;
  return new Promise((resolve) => {
    dialog.addEventListener('close', () => resolve(dialog.returnValue === 'ok'), { once: true });
    dialog.returnValue = '';
    dialog.showModal();
    $('#confirmCancel').focus();
  });
}

export function showTextDialog(title, text) {
  const dialog = $('#textDialog');
  $('#textDialogTitle').textContent = title;
  $('#textDialogBody').textContent = text;
  dialog.showModal();
}

export function fileExtension(name) {
  const base = String(name).split('/').pop();
  const dot = base.lastIndexOf('.');
  return dot > 0 && dot < base.length - 1 ? base.slice(dot).toLowerCase() : '';
}

export function fileStem(name) {
  const base = String(name).split('/').pop();
  const ext = fileExtension(base);
  return ext ? base.slice(0, -ext.length) : base;
}
