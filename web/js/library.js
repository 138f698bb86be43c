// The evidence library: statistics, adding PDFs (files or a whole folder), reset, and the
// Zotero status with its quick-index import.
import { api, readFileAsUpload } from './api.js';
import { $, h, showMessage, confirmAction, fileExtension } from './dom.js';
import { JobProgress } from './progress.js';

const MAX_FILES_PER_REQUEST = 50;
const MAX_BATCH_BYTES = 240 * 1024 * 1024; // raw bytes per request; base64 grows them by a third
const MAX_PDF_BYTES = 80 * 1024 * 1024;

let progress = null;
let busy = false;
let lastStats = null;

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

function renderStats(stats) {
  lastStats = stats;
  const rows = [
    ['证据池合计', stats.total_count, 'statTotal'],
    ['内置演示 PDF', stats.demo_count, 'statDemo'],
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

async function addPdfs(chosen) {
  const message = $('#libraryMessage');
  const pdfs = chosen.filter((f) => fileExtension(f.name) === '.pdf');
  const tooBig = pdfs.filter((f) => f.size > MAX_PDF_BYTES);
  const files = pdfs.filter((f) => f.size <= MAX_PDF_BYTES);
  if (!files.length) {
    showMessage(message, tooBig.length ? '所选 PDF 均超过 80MB，请选择较小的文件。' : '所选内容中没有 PDF 文件。');
    return;
  }
  showMessage(message, '');
  setBusy(true);
  const notes = [];
  if (chosen.length > pdfs.length) notes.push(`已跳过 ${chosen.length - pdfs.length} 个非 PDF 文件`);
  if (tooBig.length) notes.push(`已跳过 ${tooBig.length} 个超过 80MB 的 PDF`);
  const totals = { added: 0, updated: 0, errors: [] };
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
      progress.showStep(title, `正在读取第 ${before + 1}–${before + groups[i].length} 个文件…`, Math.round(part.from));
      const uploads = await Promise.all(groups[i].map((file) => {
        const name = file.webkitRelativePath || file.name;
        return readFileAsUpload(file, name).then((u) => (file.webkitRelativePath ? { ...u, relative_path: file.webkitRelativePath } : u));
      }));
      const { job_id: jobId } = await api.libraryAdd(uploads);
      const status = await progress.follow(jobId, title, { part });
      before += groups[i].length;
      if (!status || status.status !== 'done') throw new Error(status?.error || '索引任务没有完成');
      const result = await api.results(jobId);
      totals.added += result.added_count || 0;
      totals.updated += result.updated_count || 0;
      totals.errors.push(...(result.errors || []));
      if (result.library_stats) renderStats(result.library_stats);
    }
    const text = [`新增 ${totals.added} 篇，更新 ${totals.updated} 篇，失败 ${totals.errors.length} 篇。`, ...notes].join(' ');
    showMessage(message, totals.errors.length ? `${text}\n${totals.errors.join('\n')}` : text, totals.errors.length ? 'warn' : 'info');
  } catch (e) {
    showMessage(message, e.message);
  } finally {
    setBusy(false);
    refreshStats();
  }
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
