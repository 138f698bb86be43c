// The evidence viewer: the cited PDF's page, as the service draws it with the best passage
// highlighted, beside the citation. Pages turn, the picture zooms (the service draws at 1–3×),
// the passages found for the citation are listed, and the whole PDF opens in the system's own
// viewer: a browser follows the link; the desktop window is asked through its corvaneOpen
// channel, finds the same file the link names and hands it to the system's PDF viewer.
import { evidenceUrls } from './api.js';
import { $, h } from './dom.js';
import { markedPassage } from './insights.js';

const MIN_SCALE = 1;
const MAX_SCALE = 3;
const STEP = 0.25;
const PAGE_POINTS = 595; // an A4 page is 595 points wide; scale 1 draws one pixel per point

// `fit`: the page fills the viewer's width (drawn at the scale that keeps it sharp); otherwise it
// is shown at `scale`.
let state = null; // { jobId, point, page, scale, fit, pageCount, passages, claim, file, citation, returnFocus, token, url }
let built = false;

const el = (id) => document.getElementById(id);

function build() {
  const viewer = $('#evidenceViewer');
  viewer.replaceChildren(
    h('div', { class: 'viewer-head' },
      h('div', { class: 'viewer-title' },
        h('p', { class: 'eyebrow', id: 'viewerCitation' }),
        h('h2', { id: 'viewerTitle' })),
      h('button', { type: 'button', class: 'btn', id: 'viewerClose', title: '关闭原文查看器（Esc）', onclick: closeViewer }, '关闭')),
    h('div', { class: 'viewer-tools', role: 'toolbar', 'aria-label': '翻页与缩放' },
      h('div', { class: 'viewer-group' },
        h('button', { type: 'button', class: 'btn small', id: 'viewerPrev', 'aria-label': '上一页', onclick: () => turn(-1) }, '‹ 上一页'),
        h('label', { class: 'viewer-page' },
          '第 ',
          h('input', { type: 'number', id: 'viewerPageInput', min: '1', inputmode: 'numeric', 'aria-label': '页码', onchange: onPageInput }),
          h('span', { id: 'viewerPageCount' }),
          ' 页'),
        h('button', { type: 'button', class: 'btn small', id: 'viewerNext', 'aria-label': '下一页', onclick: () => turn(1) }, '下一页 ›')),
      h('div', { class: 'viewer-group' },
        h('button', { type: 'button', class: 'btn small', id: 'viewerZoomOut', 'aria-label': '缩小', onclick: () => zoom(-STEP) }, '－'),
        h('span', { class: 'viewer-zoom', id: 'viewerZoom', 'aria-live': 'polite' }),
        h('button', { type: 'button', class: 'btn small', id: 'viewerZoomIn', 'aria-label': '放大', onclick: () => zoom(STEP) }, '＋'),
        h('a', { class: 'btn small link', id: 'viewerOpenPdf', target: '_blank', rel: 'noopener', title: '在系统的 PDF 查看器（或浏览器的新标签页）中打开整份原文', onclick: openInSystemViewer }, '用系统查看器打开'),
        h('span', { class: 'viewer-open-message hint', id: 'viewerOpenMessage', role: 'status', hidden: true }))),
    h('p', { class: 'viewer-claim', id: 'viewerClaim' }),
    h('div', { class: 'viewer-stage', id: 'viewerStage', tabindex: '0', 'aria-label': '原文页面' },
      h('img', { id: 'viewerImage', alt: '' }),
      h('p', { class: 'viewer-status', id: 'viewerStatus', role: 'status' })),
    h('div', { class: 'viewer-passages' },
      h('h3', { text: '找到的段落' }),
      h('ol', { id: 'viewerPassages' })),
  );
  // Keys work wherever the focus is left, once no field or dialog takes them: a page-turn button
  // that reaches the last page is disabled and gives its focus up to the page.
  document.addEventListener('keydown', onKey);
  built = true;
}

// Opens the viewer at `page` of the evidence of citation `point` of job `jobId`.
export function openViewer({ jobId, point, page, passages = [], claim = '', file = '', citation = '', returnFocus = null }) {
  if (!built) build();
  const viewer = $('#evidenceViewer');
  if (state?.url) URL.revokeObjectURL(state.url);
  el('viewerImage').removeAttribute('src');
  el('viewerImage').hidden = true;
  state = {
    jobId, point, page: Math.max(1, Number(page) || 1), scale: state?.scale ?? 1, fit: state?.fit ?? true, pageCount: null,
    passages: passages || [], claim, file, citation, returnFocus, token: 0, url: null,
  };
  viewer.hidden = false;
  document.body.classList.add('viewer-open');
  el('viewerCitation').textContent = citation ? `原文查看 · 引用 ${citation}` : '原文查看';
  showFile(file);
  el('viewerClaim').replaceChildren(...(claim ? [h('span', { class: 'claim-label', text: '引用句' }), claim] : []));
  el('viewerClaim').hidden = !claim;
  if (state.fit) state.scale = fitScale();
  renderPassages();
  load(state.page);
  // The citation stays in view beside the viewer.
  const item = returnFocus?.closest?.('.citation');
  if (item) requestAnimationFrame(() => item.scrollIntoView({ block: 'nearest' }));
  el('viewerClose').focus({ preventScroll: true });
}

function showFile(file) {
  state.file = file;
  el('viewerTitle').textContent = file || '引用的原文';
  el('viewerTitle').title = file || '';
  el('viewerOpenPdf').href = evidenceUrls.pdf(state.jobId, state.point, file);
  showOpenMessage('', false, el('viewerOpenMessage'));
}

// The desktop window's channel, when the page runs inside it.
const windowOpener = () => window.webkit?.messageHandlers?.corvaneOpen;
// Where the window's answer to the last request is shown.
let openStatus = null;

// A link to the whole PDF: in the desktop window the window is asked to open it (by job, point
// and shown file name, as the link names them) and `status` shows how that went; a browser
// follows the link.
export function openEvidencePdf(event, { jobId, point, file = '', status }) {
  const opener = windowOpener();
  if (!opener) return;
  event.preventDefault();
  openStatus = status;
  showOpenMessage('正在用系统的 PDF 阅读器打开…');
  const message = { job: jobId, point: Number(point) };
  if (file) message.file = file;
  try {
    opener.postMessage(message);
  } catch (e) {
    showOpenMessage(`无法打开 PDF：${e.message || e}`, true);
  }
}

function openInSystemViewer(event) {
  if (state) openEvidencePdf(event, { jobId: state.jobId, point: state.point, file: state.file, status: el('viewerOpenMessage') });
}

function showOpenMessage(text, failed = false, box = openStatus) {
  if (!box || !box.isConnected) return;
  box.textContent = text;
  box.hidden = !text;
  box.classList.toggle('error', failed);
}

// The window's answer: { ok: true, name } once the system took the file, else { ok: false, error }.
window.__corvaneOpenResult = ({ ok, name, error } = {}) => {
  if (ok) showOpenMessage(`已在系统的 PDF 阅读器中打开 ${name || ''}`.trim());
  else showOpenMessage(error || '无法打开 PDF。', true);
};

export function closeViewer() {
  const viewer = $('#evidenceViewer');
  if (!viewer || viewer.hidden) return;
  viewer.hidden = true;
  document.body.classList.remove('viewer-open');
  if (state?.url) URL.revokeObjectURL(state.url);
  const back = state?.returnFocus;
  state = null;
  if (back && back.isConnected) back.focus();
}

const stageWidth = () => Math.max(200, (el('viewerStage').clientWidth || $('#evidenceViewer').clientWidth || 600) - 24);

// The scale at which a page drawn for the viewer's width stays sharp on this screen.
function fitScale() {
  const wanted = Math.ceil(((stageWidth() * (window.devicePixelRatio || 1)) / PAGE_POINTS) / STEP) * STEP;
  return Math.min(MAX_SCALE, Math.max(MIN_SCALE, wanted));
}

// How large the page shows when it fits, as a scale.
const fitRatio = () => stageWidth() / PAGE_POINTS;

function renderPassages() {
  const list = el('viewerPassages');
  const passages = state.passages.filter((p) => Number(p.page) > 0);
  list.parentElement.hidden = !passages.length;
  list.replaceChildren(...passages.map((p, i) => h('li', {},
    h('button', {
      type: 'button', class: 'viewer-passage', dataset: { page: String(p.page), file: p.file || '' },
      onclick: () => {
        if (p.file && p.file !== state.file) {
          showFile(p.file);
          state.pageCount = null;
        }
        load(Number(p.page));
      },
    },
      h('span', { class: 'viewer-passage-page', text: `${i === 0 ? '最相关 · ' : ''}第 ${p.page} 页${p.file && p.file !== state.file ? ` · ${p.file}` : ''}` }),
      h('span', { class: 'viewer-passage-text' }, markedPassage(p.text, p.marks))))));
}

function updateTools() {
  const { page, pageCount, scale } = state;
  el('viewerPageInput').value = String(page);
  if (pageCount) el('viewerPageInput').max = String(pageCount);
  el('viewerPageCount').textContent = pageCount ? ` / ${pageCount}` : '';
  el('viewerPrev').disabled = page <= 1;
  el('viewerNext').disabled = Boolean(pageCount) && page >= pageCount;
  el('viewerZoom').textContent = state.fit ? '适合宽度' : `${Math.round(scale * 100)}%`;
  el('viewerZoomOut').disabled = state.fit;
  el('viewerZoomIn').disabled = !state.fit && scale >= MAX_SCALE;
  for (const button of el('viewerPassages').querySelectorAll('.viewer-passage')) {
    const here = Number(button.dataset.page) === page && (!button.dataset.file || button.dataset.file === state.file);
    button.setAttribute('aria-current', here ? 'true' : 'false');
  }
}

function setStatus(text) {
  const status = el('viewerStatus');
  status.textContent = text;
  status.hidden = !text;
}

// Loads `page`; a page the service cannot draw leaves the last good one in place.
async function load(page, { fromTurn = 0 } = {}) {
  const token = ++state.token;
  const current = state;
  const previous = current.page;
  current.page = page;
  updateTools();
  const image = el('viewerImage');
  el('viewerStage').setAttribute('aria-busy', 'true');
  setStatus(`正在绘制第 ${page} 页…`);
  let failure = '';
  try {
    const response = await fetch(evidenceUrls.page(current.jobId, current.point, page, current.scale, current.file), { cache: 'no-store' });
    if (state !== current || token !== current.token) return;
    const count = Number(response.headers.get('X-Page-Count'));
    if (count > 0) current.pageCount = count;
    if (response.ok && (response.headers.get('Content-Type') || '').startsWith('image/')) {
      const blob = await response.blob();
      if (state !== current || token !== current.token) return;
      if (current.url) URL.revokeObjectURL(current.url);
      current.url = URL.createObjectURL(blob);
      image.src = current.url;
      await image.decode().catch(() => {});
      if (state !== current || token !== current.token) return;
      image.style.width = current.fit ? '100%' : `${image.naturalWidth}px`;
      image.alt = `${current.file || '原文'} 第 ${page} 页${page === Number(current.passages[0]?.page) ? '，最相关的段落已高亮' : ''}`;
      image.hidden = false;
      setStatus('');
    } else {
      let detail = '';
      try {
        detail = (await response.json()).error || '';
      } catch (e) {
        detail = '';
      }
      failure = fromTurn > 0 && page > 1
        ? `已经是最后一页（第 ${previous} 页）。`
        : `第 ${page} 页无法显示${detail ? `：${detail}` : ''}。可以“用系统查看器打开”整份 PDF。`;
      if (fromTurn > 0 && page > 1 && response.status === 404) current.pageCount = previous;
    }
  } catch (e) {
    failure = '无法连接本地服务，请确认程序仍在运行。';
  }
  if (state !== current || token !== current.token) return;
  el('viewerStage').removeAttribute('aria-busy');
  if (failure) {
    if (current.url) {
      current.page = previous;
    } else {
      image.hidden = true;
    }
    setStatus(failure);
  }
  updateTools();
}

function turn(delta) {
  if (!state) return;
  const next = state.page + delta;
  if (next < 1 || (state.pageCount && next > state.pageCount)) return;
  load(next, { fromTurn: delta });
}

// Zooming in from the fitted page goes to the next step above its size; zooming out below the
// fitted size fits the page again.
function zoom(delta) {
  if (!state) return;
  const shown = state.fit ? fitRatio() : state.scale;
  let scale = state.scale - STEP;
  if (delta > 0) {
    // A step up is a visible step: at least half a step beyond what shows now.
    scale = (Math.floor(shown / STEP) + 1) * STEP;
    if (scale - shown < STEP / 2) scale += STEP;
  }
  if (delta < 0 && (scale < MIN_SCALE || scale - fitRatio() < STEP / 2)) {
    state.fit = true;
    state.scale = fitScale();
  } else {
    state.fit = false;
    state.scale = Math.min(MAX_SCALE, Math.max(MIN_SCALE, scale));
  }
  load(state.page);
}

function onPageInput(e) {
  if (!state) return;
  const page = Math.round(Number(e.target.value));
  if (!(page >= 1) || (state.pageCount && page > state.pageCount)) {
    e.target.value = String(state.page);
    return;
  }
  if (page !== state.page) load(page);
}

function onKey(e) {
  const viewer = $('#evidenceViewer');
  if (!state || viewer.hidden || e.defaultPrevented) return;
  const target = e.target;
  if (target !== document.body && !viewer.contains(target)) return;
  if (document.querySelector('dialog[open]')) return;
  if (e.key === 'Escape') {
    e.preventDefault();
    closeViewer();
    return;
  }
  if (target.tagName === 'INPUT' || e.altKey || e.ctrlKey || e.metaKey) return;
  if (e.key === 'ArrowRight' || e.key === 'PageDown') {
    e.preventDefault();
    turn(1);
  } else if (e.key === 'ArrowLeft' || e.key === 'PageUp') {
    e.preventDefault();
    turn(-1);
  } else if (e.key === '+' || e.key === '=') {
    zoom(STEP);
  } else if (e.key === '-') {
    zoom(-STEP);
  }
}
