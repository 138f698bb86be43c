// Submitting a manuscript: pasted text, a chosen PDF or Word file, or a file dropped on the
// page. In the desktop window a drop on #dropZone is taken over by the native bridge, which
// reads the file from disk and calls window.__corvaneNativeDropJob with the job it started.
import { api, readFileAsUpload, readFileAsText } from './api.js';
import { $, showMessage, fileExtension, fileStem } from './dom.js';
import { aiReviewPayload } from './ai_settings.js';
import { followAudit } from './progress.js';
import { showReport } from './report.js';

let submitting = false;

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
    await followAudit(jobId, fileStem(name), showReport, '', name);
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

// Starts an audit through `start` (which answers {job_id}) and follows it into a report.
// `origin` names what was submitted: the file name or 粘贴文本.
async function startAudit(title, origin, start) {
  if (submitting) return;
  submitting = true;
  const message = $('#inputMessage');
  showMessage(message, '');
  try {
    const answer = await start();
    if (answer.extracted_count != null) showMessage(message, `已提取 ${answer.extracted_count} 条引用，正在匹配本地证据…`, 'info');
    submitting = false;
    await followAudit(answer.job_id, title, showReport, '', origin);
    clearInfo(message);
  } catch (e) {
    showMessage(message, e.message);
  } finally {
    submitting = false;
  }
}

function analyzeText() {
  const text = $('#paperText').value;
  if (!text.trim()) {
    showMessage($('#inputMessage'), '请先粘贴论文正文（含参考文献列表）。');
    $('#paperText').focus();
    return;
  }
  startAudit('用户上传文本', PASTED, () => api.analyzeText(text, aiReviewPayload()));
}

export function analyzeFile(file) {
  const ext = fileExtension(file.name);
  const title = fileStem(file.name);
  const name = file.name;
  const ai = aiReviewPayload();
  if (ext === '.pdf') {
    if (file.size > MAX_PDF_BYTES) {
      showMessage($('#inputMessage'), `${PDF_TOO_LARGE}（${name}：${(file.size / 1024 / 1024).toFixed(1)}MB）`);
      return null;
    }
    return startAudit(title, name, async () => api.analyzePdf(await readFileAsUpload(file), ai));
  }
  if (ext === '.docx') {
    return startAudit(title, name, async () => api.analyzeDocx(await readFileAsUpload(file), ai));
  }
  if (ext === '.txt' || ext === '.md') {
    return startAudit(title, name, async () => api.analyzeText(await readFileAsText(file), ai));
  }
  if (ext === '.json') {
    return startAudit(title, name, async () => {
      let data;
      try {
        data = JSON.parse(await readFileAsText(file));
      } catch (e) {
        throw new Error(`JSON 无法解析：${e.message}`);
      }
      const points = data && !Array.isArray(data) ? data.reference_points : null;
      if (!Array.isArray(points) || !points.length) throw new Error('JSON 缺少 reference_points 字段');
      return api.analyzePoints(points, data.document_title || title, ai);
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
