// Submitting a manuscript: pasted text, a chosen PDF or Word file, or a file dropped on the
// page. In the desktop window a drop on #dropZone is taken over by the native bridge, which
// reads the file from disk and calls window.__corvaneNativeDropJob with the job it started.
// The last submission is kept so that the audit can be run again after the library changes.
import { api, readFileAsUpload, readFileAsText } from './api.js';
import { $, showMessage, fileExtension, fileStem } from './dom.js';
import { aiReviewPayload } from './ai_settings.js';
import { followAudit } from './progress.js';
import { showReport } from './report.js';
import { includeDemoLibrary } from './preferences.js';
import { isDemoPaper } from './demo.js';

let submitting = false;
let lastSubmission = null;

// The service refuses larger PDFs; the page says so before reading and sending the file.
const MAX_PDF_BYTES = 80 * 1024 * 1024;
const PDF_TOO_LARGE = 'PDF 超过 80MB，演示版请使用较小文件';
const PASTED = '粘贴文本';

export function initInput() {
  initTabs();
  const text = $('#paperText');
  text.addEventListener('input', updateTextStats);
  text.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) analyzeText();
  });
  $('#analyzeTextBtn').addEventListener('click', analyzeText);
  $('#chooseFileBtn').addEventListener('click', () => $('#paperFile').click());
  $('#paperFile').addEventListener('change', (e) => {
    const file = e.target.files[0];
    e.target.value = '';
    if (file) analyzeFile(file);
  });
  initDropZone();
  window.__corvaneNativeDropJob = async ({ job_id: jobId, name }) => {
    const message = $('#inputMessage');
    showMessage(message, `已接收拖入的文件：${name}`, 'info');
    // The window read the file itself: the page has no text to show, and cannot send it again.
    lastSubmission = null;
    await followAudit(jobId, fileStem(name), showReport, '', name, { usesDemo: includeDemoLibrary() });
    clearInfo(message);
  };
  window.__corvaneNativeDropError = (message) => showMessage($('#inputMessage'), message);
  updateTextStats();
}

function initTabs() {
  const tabs = [$('#tabPaste'), $('#tabFile')];
  const select = (tab) => {
    for (const t of tabs) {
      const on = t === tab;
      t.setAttribute('aria-selected', on ? 'true' : 'false');
      t.tabIndex = on ? 0 : -1;
      $(`#${t.getAttribute('aria-controls')}`).hidden = !on;
    }
  };
  tabs.forEach((tab, i) => {
    tab.addEventListener('click', () => select(tab));
    tab.addEventListener('keydown', (e) => {
      if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
      const next = tabs[(i + (e.key === 'ArrowRight' ? 1 : tabs.length - 1)) % tabs.length];
      select(next);
      next.focus();
    });
  });
}

function updateTextStats() {
  const value = $('#paperText').value;
  const hasRefs = /^\s*(references|参考文献)\s*$/im.test(value);
  $('#textStats').textContent = value.trim()
    ? `${value.length.toLocaleString()} 字符${hasRefs ? ' · 已找到参考文献标题' : ' · 未找到单独成行的 References / 参考文献 标题'}`
    : '';
}

export function setPaperText(text) {
  $('#paperText').value = text;
  $('#tabPaste').click();
  updateTextStats();
}

// A note about work in progress goes once the work has ended; errors stay.
function clearInfo(message) {
  if (message.dataset.kind === 'info') showMessage(message, '');
}

// The options of a user's manuscript: the demo library only when the setting asks for it, or
// when the manuscript is the built-in demo paper itself.
function manuscriptOptions(text = null) {
  const useDemoLibrary = includeDemoLibrary() || (text !== null && isDemoPaper(text));
  return { aiReview: aiReviewPayload(), useDemoLibrary };
}

// Starts an audit and follows it into a report. `submission`: { title, origin (the file name,
// 粘贴文本), context (where it came from, such as the built-in demo), message (the element for
// notes), text (the manuscript as submitted, when the page has it), options() (the request's
// options, read at each run), start(options) (answers {job_id}), onStarted(answer) }.
export async function runAudit(submission) {
  if (submitting) return;
  submitting = true;
  const message = submission.message || $('#inputMessage');
  showMessage(message, '');
  try {
    const options = submission.options ? submission.options() : manuscriptOptions(submission.text ?? null);
    const answer = await submission.start(options);
    lastSubmission = submission;
    if (submission.onStarted) submission.onStarted(answer);
    else if (answer.extracted_count != null) showMessage(message, `已提取 ${answer.extracted_count} 条引用，正在匹配本地证据…`, 'info');
    submitting = false;
    await followAudit(answer.job_id, submission.title, showReport, submission.context || '', submission.origin,
      { text: submission.text ?? null, usesDemo: options.useDemoLibrary !== false });
    clearInfo(message);
  } catch (e) {
    showMessage(message, e.message);
  } finally {
    submitting = false;
  }
}

// Whether the shown report's manuscript can be sent again as it was.
export const canRerunAudit = () => lastSubmission !== null;

export function rerunAudit() {
  if (!lastSubmission) return Promise.resolve();
  return runAudit(lastSubmission);
}

function startAudit(title, origin, start, text = null) {
  return runAudit({ title, origin, text, start });
}

function analyzeText() {
  const text = $('#paperText').value;
  if (!text.trim()) {
    showMessage($('#inputMessage'), '请先粘贴论文正文（含参考文献列表）。');
    $('#paperText').focus();
    return;
  }
  startAudit('用户上传文本', PASTED, (options) => api.analyzeText(text, options), text);
}

export function analyzeFile(file) {
  const ext = fileExtension(file.name);
  const title = fileStem(file.name);
  const name = file.name;
  if (ext === '.pdf') {
    if (file.size > MAX_PDF_BYTES) {
      showMessage($('#inputMessage'), `${PDF_TOO_LARGE}（${name}：${(file.size / 1024 / 1024).toFixed(1)}MB）`);
      return null;
    }
    return startAudit(title, name, async (options) => api.analyzePdf(await readFileAsUpload(file), options));
  }
  if (ext === '.docx') {
    return startAudit(title, name, async (options) => api.analyzeDocx(await readFileAsUpload(file), options));
  }
  if (ext === '.txt' || ext === '.md') {
    // Read before the audit starts, so that the report can show places in the text.
    return readFileAsText(file)
      .then((text) => startAudit(title, name, (options) => api.analyzeText(text, { ...options, source: name }), text))
      .catch((e) => showMessage($('#inputMessage'), e.message));
  }
  if (ext === '.json') {
    return startAudit(title, name, async (options) => {
      let data;
      try {
        data = JSON.parse(await readFileAsText(file));
      } catch (e) {
        throw new Error(`JSON 无法解析：${e.message}`);
      }
      const points = data && !Array.isArray(data) ? data.reference_points : null;
      if (!Array.isArray(points) || !points.length) throw new Error('JSON 缺少 reference_points 字段');
      return api.analyzePoints(points, data.document_title || title, { ...options, source: name });
    });
  }
  showMessage($('#inputMessage'), '仅支持 .json / .txt / .md / .docx / .pdf');
  return null;
}

function initDropZone() {
  const zone = $('#dropZone');
  // WebKit-based windows present a dragged file as a URI list rather than as "Files".
  const isFileDrag = (e) => {
    const types = [...(e.dataTransfer?.types || [])];
    return types.includes('Files') || types.includes('text/uri-list');
  };
  zone.addEventListener('click', () => $('#paperFile').click());
  zone.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      $('#paperFile').click();
    }
  });
  let depth = 0;
  zone.addEventListener('dragenter', (e) => {
    if (!isFileDrag(e)) return;
    depth += 1;
    zone.classList.add('dragging');
  });
  zone.addEventListener('dragleave', () => {
    depth = Math.max(0, depth - 1);
    if (!depth) zone.classList.remove('dragging');
  });
  zone.addEventListener('drop', () => {
    depth = 0;
    zone.classList.remove('dragging');
  });
  // Without the native bridge a drop reaches the document, which reads the file in the page;
  // the bridge stops the drop at #dropZone so it is never handled twice. A drop never
  // navigates away from the page.
  document.addEventListener('dragover', (e) => {
    if (!isFileDrag(e)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = 'copy';
  });
  document.addEventListener('drop', (e) => {
    if (!isFileDrag(e)) return;
    e.preventDefault();
    zone.classList.remove('dragging');
    const file = e.dataTransfer.files[0];
    if (file) analyzeFile(file);
    else showMessage($('#inputMessage'), '请把文稿文件拖到虚线框内，或点“选择文稿”上传。');
  });
}
