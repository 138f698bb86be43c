// The evidence library: statistics, adding PDFs (files or a whole folder) with what was read
// from each, reset, the settings of the pools, and the Zotero status with its quick-index
// import. The full list of entries is the library manager's (library_manager.js).
import { api, readFileAsUpload } from './api.js';
import { $, h, showMessage, confirmAction, fileExtension, fileStem } from './dom.js';
import { JobProgress } from './progress.js';
import { detectMetadataOnAdd, includeDemoLibrary } from './preferences.js';
import { openLibraryManager } from './library_manager.js';

const MAX_FILES_PER_REQUEST = 50;
const MAX_BATCH_BYTES = 240 * 1024 * 1024; // raw bytes per request; base64 grows them by a third
const MAX_PDF_BYTES = 80 * 1024 * 1024;

// Files whose entries are looked up one by one to show what was read from them.
const MAX_DESCRIBED_FILES = 20;

let progress = null;
let busy = false;
let lastStats = null;

// Tells the report (and whoever listens) that the evidence it was graded on has changed.
export function announceLibraryChange(what) {
  document.dispatchEvent(new CustomEvent('ck:library-changed', { detail: { what } }));
}

export function initLibrary() {
  progress = new JobProgress($('#libraryProgress'), 'library');
  $('#addPdfBtn').addEventListener('click', () => $('#libraryFiles').click());
  $('#addFolderBtn').addEventListener('click', () => $('#libraryFolder').click());
  for (const input of [$('#libraryFiles'), $('#libraryFolder')]) {
    input.addEventListener('change', () => {
      const files = [...input.files];
      input.value = '';
      if (files.length) addPdfs(files);
    });
  }
  $('#manageLibraryBtn').addEventListener('click', () => openLibraryManager());
  document.addEventListener('ck:preferences-changed', () => lastStats && renderStats(lastStats));
  $('#resetLibraryBtn').addEventListener('click', resetLibrary);
  $('#importZoteroBtn').addEventListener('click', importZotero);
  refreshStats();
  refreshZotero();
  // An audit reports the pools it searched; the panel shows the same counts afterwards.
  document.addEventListener('ck:report-shown', () => refreshStats());
}

export async function refreshStats() {
  try {
    renderStats(await api.libraryStats());
  } catch (e) {
    showMessage($('#libraryMessage'), `文献库统计读取失败：${e.message}`);
  }
}

export function renderStats(stats) {
  lastStats = stats;
  const rows = [
    ['证据池合计', stats.total_count, 'statTotal'],
    [includeDemoLibrary() ? '内置演示 PDF' : '内置演示（仅演示论文）', stats.demo_count, 'statDemo'],
    ['自定义库', stats.custom_count, 'statCustom'],
    ['手动添加', stats.manual_count, 'statManual'],
    ['Zotero 快速索引', stats.zotero_index_count, 'statZotero'],
  ];
  $('#libraryStats').replaceChildren(...rows.map(([label, value, id]) =>
    h('div', { class: 'stat' }, h('dt', { text: label }), h('dd', { id, text: String(value ?? 0) }))));
  $('#libraryUpdated').textContent = stats.custom_index_exists && stats.updated_at
    ? `自定义库索引更新于 ${String(stats.updated_at).replace('T', ' ').replace(/\+08:00$/, '')}`
    : '自定义库还是空的：添加 PDF 或导入 Zotero 后，审验会一并检索它们。';
  $('#chipLibrary').textContent = `证据池 ${stats.total_count ?? 0} 篇`;
}

async function refreshZotero() {
  const status = $('#zoteroStatus');
  const button = $('#importZoteroBtn');
  try {
    const z = await api.zoteroStatus();
    if (z.found) {
      const mode = z.mode === 'sqlite' ? `数据库模式，${z.storage_count} 个条目` : `附件扫描模式，${z.storage_count} 个 PDF`;
      status.textContent = `已找到 Zotero 数据目录：${z.data_dir}（${mode}）。审验时会直接检索它，不必导入。` +
        '导入快速索引会把每篇 PDF 的前几页记入自定义库；由快速索引匹配到的引用评为 REVIEW，需要对照原文确认。';
      if (z.sqlite_error) status.textContent += ` 数据库无法读取：${z.sqlite_error}`;
      button.disabled = busy;
      $('#chipZotero').textContent = 'Zotero 已连接';
      $('#chipZotero').dataset.state = 'on';
    } else {
      status.textContent = `没有找到 Zotero 数据目录（查找了 ${z.data_dir} 等位置）。安装并使用过 Zotero 后，这里会自动出现。`;
      button.disabled = true;
      $('#chipZotero').textContent = 'Zotero 未检测到';
      $('#chipZotero').dataset.state = 'off';
    }
  } catch (e) {
    status.textContent = `Zotero 状态读取失败：${e.message}`;
  }
}

function setBusy(value) {
  busy = value;
  for (const id of ['#addPdfBtn', '#addFolderBtn', '#resetLibraryBtn']) $(id).disabled = value;
  if (value) $('#importZoteroBtn').disabled = true;
  else refreshZotero();
}

export const libraryBusy = () => busy;

// Where the library card shows an add; the library manager passes its own.
const cardView = () => ({ progress, message: $('#libraryMessage'), results: $('#libraryAddResults') });

// Splits the chosen files into requests the service accepts: at most 50 files each, and a
// body well below its size limit.
function batches(files) {
  const result = [];
  let batch = [];
  let bytes = 0;
  for (const file of files) {
    if (batch.length && (batch.length >= MAX_FILES_PER_REQUEST || bytes + file.size > MAX_BATCH_BYTES)) {
      result.push(batch);
      batch = [];
      bytes = 0;
    }
    batch.push(file);
    bytes += file.size;
  }
  if (batch.length) result.push(batch);
  return result;
}

// Adds the chosen PDFs, in as many requests as it takes, and shows in `view` ({ progress,
// message, results }) the counts and what was read from each file.
export async function addPdfs(chosen, view = cardView()) {
  const { message, results } = view;
  const pdfs = chosen.filter((f) => fileExtension(f.name) === '.pdf');
  const tooBig = pdfs.filter((f) => f.size > MAX_PDF_BYTES);
  const files = pdfs.filter((f) => f.size <= MAX_PDF_BYTES);
  if (!files.length) {
    showMessage(message, tooBig.length ? '所选 PDF 均超过 80MB，请选择较小的文件。' : '所选内容中没有 PDF 文件。');
    return;
  }
  if (busy) {
    showMessage(message, '文献库正在处理上一批文件，请等它完成后再添加。', 'warn');
    return;
  }
  showMessage(message, '');
  results?.replaceChildren();
  setBusy(true);
  const detect = detectMetadataOnAdd();
  const notes = [];
  if (chosen.length > pdfs.length) notes.push(`已跳过 ${chosen.length - pdfs.length} 个非 PDF 文件`);
  if (tooBig.length) notes.push(`已跳过 ${tooBig.length} 个超过 80MB 的 PDF`);
  const totals = { added: 0, updated: 0, errors: [], described: [] };
  try {
    // One bar for the whole add: each batch fills its share, weighted by its files.
    const groups = batches(files);
    let before = 0;
    for (let i = 0; i < groups.length; i += 1) {
      const title = groups.length > 1 ? `添加 PDF（共 ${files.length} 篇，第 ${i + 1}/${groups.length} 批）` : '添加 PDF';
      const part = {
        from: (100 * before) / files.length,
        to: (100 * (before + groups[i].length)) / files.length,
        before,
        total: files.length,
      };
      view.progress.showStep(title, `正在读取第 ${before + 1}–${before + groups[i].length} 个文件…`, Math.round(part.from));
      const uploads = await Promise.all(groups[i].map((file) => {
        const name = file.webkitRelativePath || file.name;
        return readFileAsUpload(file, name).then((u) => (file.webkitRelativePath ? { ...u, relative_path: file.webkitRelativePath } : u));
      }));
      const { job_id: jobId } = await api.libraryAdd(uploads, detect);
      const status = await view.progress.follow(jobId, title, { part });
      before += groups[i].length;
      if (!status || status.status !== 'done') throw new Error(status?.error || '索引任务没有完成');
      const result = await api.results(jobId);
      totals.added += result.added_count || 0;
      totals.updated += result.updated_count || 0;
      totals.errors.push(...(result.errors || []));
      totals.described.push(...describedInResult(result, uploads));
      if (result.library_stats) renderStats(result.library_stats);
    }
    const text = [`新增 ${totals.added} 篇，更新 ${totals.updated} 篇，失败 ${totals.errors.length} 篇。`, ...notes].join(' ');
    showMessage(message, totals.errors.length ? `${text}\n${totals.errors.join('\n')}` : text, totals.errors.length ? 'warn' : 'info');
    if (totals.added + totals.updated) announceLibraryChange('add');
    if (results) renderAddedFiles(results, await describeAdded(files, totals.described), detect);
  } catch (e) {
    showMessage(message, e.message);
  } finally {
    setBusy(false);
    refreshStats();
  }
}

const uploadName = (file) => file.webkitRelativePath || file.name;

const baseName = (name) => String(name).split('/').pop();

// What an add job that read metadata reports per file ({ file, title, authors, year, doi,
// has_text }), as entries: the title read (none when nothing was read) and the text layer.
function describedInResult(result, uploads) {
  const names = new Set(uploads.map((u) => baseName(u.name)));
  return (Array.isArray(result.detected) ? result.detected : [])
    .filter((d) => d && typeof d === 'object' && names.has(d.file))
    .map((d) => ({
      original_name: d.file, title: d.title || '', authors: d.authors || '', year: d.year || '', doi: d.doi || '',
      pdf_metadata: { has_text: d.has_text },
    }));
}

// Each added file with what was read from it: from the job's answer, else its library entry
// looked up by name.
async function describeAdded(files, described) {
  const entryOf = (file) => described.find((e) => e.original_name === baseName(uploadName(file)));
  if (files.every(entryOf) || files.length > MAX_DESCRIBED_FILES) {
    return files.map((file) => ({ name: uploadName(file), entry: entryOf(file) || null }));
  }
  const rows = [];
  for (const file of files) {
    let entry = entryOf(file) || null;
    if (!entry) {
      try {
        const { entries = [] } = await api.libraryEntries({ q: fileStem(file.name), limit: 10 });
        entry = entries.find((e) => e.relative_path === uploadName(file) || e.original_name === baseName(file.name)) || null;
      } catch (e) {
        // A service without the list still added the file; there is only less to show.
        return files.map((f) => ({ name: uploadName(f), entry: entryOf(f) || null }));
      }
    }
    rows.push({ name: uploadName(file), entry });
  }
  return rows;
}

const authorsText = (authors) => (Array.isArray(authors) ? authors.join(', ') : String(authors || ''));

// What was read from an entry's PDF, when the library keeps it: { title, authors, year, doi,
// has_text }.
export function pdfMetadataOf(entry) {
  const meta = entry.pdf_metadata ?? entry.detected;
  return meta && typeof meta === 'object' ? meta : null;
}

// A file neither carries a text layer nor gave a title of its own: only its file name is left to
// find it by.
export function readFacts(entry, name = '') {
  const meta = pdfMetadataOf(entry) || {};
  const noText = Number(entry.char_count) === 0 || meta.has_text === false;
  const stem = fileStem(entry.original_name || name);
  const title = String(entry.title || '').trim();
  const noTitle = !title || title === stem;
  return { noText, noTitle, blind: noText && noTitle };
}

function renderAddedFiles(container, rows, detect) {
  if (!rows.length || rows.every((r) => !r.entry)) {
    container.replaceChildren();
    return;
  }
  const blind = rows.filter((r) => r.entry && readFacts(r.entry, r.name).blind).length;
  const list = h('ul', { class: 'added-files' }, rows.map(({ name, entry }) => {
    if (!entry) return h('li', {}, h('span', { class: 'file', text: name }), h('span', { class: 'hint', text: '（没有读到它的条目）' }));
    const facts = readFacts(entry, name);
    const read = [
      !facts.noTitle ? `题名：${entry.title}` : '',
      authorsText(entry.authors) ? `作者：${authorsText(entry.authors)}` : '',
      entry.year ? `年份：${entry.year}` : '',
      entry.doi ? `DOI：${entry.doi}` : '',
      entry.page_count != null ? `${entry.page_count} 页` : '',
    ].filter(Boolean);
    return h('li', { class: facts.blind ? 'warn' : '' },
      h('span', { class: 'file', text: name }),
      h('span', { class: 'read', text: read.length ? read.join(' · ') : detect ? '没有读到作者、年份和题名' : '未识别元数据' }),
      facts.blind
        ? h('span', { class: 'added-warning' },
            '没有文字层，也读不出题名：审验只能凭文件名找到它，也无法比对原文。请补上作者、年份和题名。',
            h('button', { type: 'button', class: 'btn link small', onclick: () => openLibraryManager({ focus: { file: entry.original_name || name, id: entry.id } }) }, '补充元数据'))
        : facts.noText
          ? h('span', { class: 'hint', text: '没有文字层（可能是扫描件）：能按元数据找到它，但无法逐段比对原文。' })
          : null);
  }));
  const summary = `每个文件读到的内容（${rows.length}）${blind ? ` · ${blind} 个需要补充元数据` : ''}`;
  container.replaceChildren(rows.length > 4
    ? h('details', { class: 'added-details', open: blind ? true : undefined }, h('summary', { text: summary }), list)
    : h('div', {}, h('p', { class: 'hint', text: summary }), list));
}

async function resetLibrary() {
  const manual = lastStats?.manual_count ?? 0;
  const zotero = lastStats?.zotero_index_count ?? 0;
  // The service keeps the Zotero quick index when it empties the library.
  const ok = await confirmAction(
    '清空自定义 PDF 库？',
    `将删除手动添加的 ${manual} 篇索引以及复制进库的 PDF 副本。` +
    `${zotero ? `Zotero 快速索引的 ${zotero} 条会保留（再次导入会更新它们）。` : ''}内置演示库与 Zotero 本身不受影响。此操作不可撤销。`,
    '确认清空');
  if (!ok) return;
  setBusy(true);
  try {
    const answer = await api.libraryReset();
    if (answer.library_stats) renderStats(answer.library_stats);
    const kept = answer.library_stats?.zotero_index_count ?? 0;
    showMessage($('#libraryMessage'), kept
      ? `已清空手动添加的 PDF；Zotero 快速索引的 ${kept} 条仍保留。`
      : '自定义 PDF 库已清空。', 'info');
    $('#libraryAddResults').replaceChildren();
    announceLibraryChange('reset');
  } catch (e) {
    showMessage($('#libraryMessage'), e.message);
  } finally {
    setBusy(false);
    refreshStats();
  }
}

async function importZotero() {
  setBusy(true);
  showMessage($('#libraryMessage'), '');
  try {
    const { job_id: jobId } = await api.importZotero();
    const status = await progress.follow(jobId, 'Zotero 快速索引');
    if (!status || status.status !== 'done') throw new Error(status?.error || '导入任务没有完成');
    const result = await api.results(jobId);
    if (result.library_stats) renderStats(result.library_stats);
    const errors = result.errors || [];
    showMessage($('#libraryMessage'),
      `Zotero 快速索引：新增 ${result.added_count} 篇，更新 ${result.updated_count} 篇，失败 ${result.failed_count} 篇。${errors.length ? `\n${errors.join('\n')}` : ''}`,
      result.failed_count ? 'warn' : 'info');
  } catch (e) {
    showMessage($('#libraryMessage'), e.message);
  } finally {
    setBusy(false);
    refreshStats();
  }
}
