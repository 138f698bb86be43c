// Saved reports: every finished audit is kept on this computer, so the history panel lists them
// (title, what was submitted, date, counts), reopens one without running it again, and deletes
// one or several. After an audit, an earlier audit of the same manuscript is compared with it
// and the report says what changed.
import { api } from './api.js';
import { $, h, fill, showMessage, confirmAction, gradeBadge, GRADES } from './dom.js';
import { showReport } from './report.js';
import { supportChip } from './insights.js';

const PASTED = '粘贴文本';
// The save follows the insights, which follow the report: how often to look for it.
const SAVE_POLLS = 40;
const SAVE_POLL_MS = 250;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const formatDate = (text) => (text ? String(text).replace('T', ' ').replace(/(\+|-)\d\d:\d\d$|Z$/, '').slice(0, 16) : '—');

let listing = { reports: [], skipped: [] };
const selected = new Set();
let shownId = null; // the saved report (or finished job) on screen
let compareToken = 0;

export function initReports() {
  $('#reportsDeleteBtn').addEventListener('click', () => deleteReports([...selected]));
  $('#reportsSelectAll').addEventListener('change', (e) => {
    selected.clear();
    if (e.target.checked) for (const r of listing.reports) selected.add(r.id);
    renderList();
  });
  document.addEventListener('ck:report-shown', (e) => onReportShown(e.detail));
  refresh();
}

export async function refresh() {
  try {
    listing = await api.savedReports();
  } catch (e) {
    showMessage($('#reportsMessage'), `历史报告读取失败：${e.message}`);
    return;
  }
  const ids = new Set(listing.reports.map((r) => r.id));
  for (const id of [...selected]) if (!ids.has(id)) selected.delete(id);
  renderList();
}

function renderList() {
  const reports = Array.isArray(listing.reports) ? listing.reports : [];
  const skipped = Array.isArray(listing.skipped) ? listing.skipped : [];
  $('#reportsCount').textContent = reports.length ? `${reports.length} 份` : '';
  const all = $('#reportsSelectAll');
  all.checked = reports.length > 0 && selected.size === reports.length;
  all.indeterminate = selected.size > 0 && selected.size < reports.length;
  all.disabled = reports.length === 0;
  const del = $('#reportsDeleteBtn');
  del.disabled = selected.size === 0;
  del.textContent = selected.size ? `删除所选（${selected.size}）` : '删除所选';
  $('#reportsTools').hidden = reports.length === 0;
  fill($('#savedReportsList'),
    reports.length
      ? reports.map(renderRow)
      : h('li', { class: 'saved-empty hint', text: '还没有保存的报告：每次核验完成后，报告会自动保存在这里。' }));
  const note = $('#reportsSkipped');
  note.hidden = skipped.length === 0;
  fill(note, skipped.length
    ? h('details', {},
        h('summary', { text: `有 ${skipped.length} 个文件不是可读的报告，已跳过（文件保留在 reports 文件夹中）` }),
        h('ul', {}, skipped.map((s) => h('li', {}, h('code', { text: s.file }), `：${s.error}`))))
    : null);
}

function counts(summary = {}) {
  return h('span', { class: 'saved-counts' },
    ['green', 'yellow', 'red'].map((grade) =>
      h('span', { class: `saved-count grade-${grade}`, title: GRADES[grade].label }, GRADES[grade].word, ' ', h('strong', { text: String(Number(summary[grade]) || 0) }))));
}

function renderRow(r) {
  const title = r.title || '未命名文稿';
  return h('li', { class: 'saved-report', dataset: { id: r.id }, 'aria-current': r.id === shownId ? 'true' : null },
    h('input', {
      type: 'checkbox', class: 'saved-select', checked: selected.has(r.id), 'aria-label': `选择：${title}（${formatDate(r.saved_at)}）`,
      onchange: (e) => {
        if (e.target.checked) selected.add(r.id);
        else selected.delete(r.id);
        renderList();
      },
    }),
    h('button', { type: 'button', class: 'saved-open', title: '打开这份报告（不重新运行核验）', onclick: () => openSaved(r.id) },
      h('span', { class: 'saved-title', text: title }),
      h('span', { class: 'saved-meta hint' },
        h('span', { class: 'saved-source', text: r.source || PASTED }), ' · ', h('time', { text: formatDate(r.saved_at) })),
      counts(r.summary)),
    h('button', {
      type: 'button', class: 'btn link small saved-delete', title: '删除这份报告', 'aria-label': `删除：${title}`,
      onclick: () => deleteReports([r.id]),
    }, '删除'));
}

// Reopens a saved report with its insights. The evidence viewer needs this run's job of the
// audit: a report saved in an earlier run of the program has none.
export async function openSaved(id) {
  const message = $('#reportsMessage');
  showMessage(message, '');
  let saved;
  try {
    saved = await api.savedReport(id);
  } catch (e) {
    showMessage(message, `报告打开失败：${e.message}`);
    refresh();
    return;
  }
  let live = false;
  try {
    const status = await api.jobStatus(id);
    live = status.status === 'done';
  } catch (e) {
    live = false;
  }
  showReport(saved.report, `已保存 ${formatDate(saved.saved_at)}`, saved.source || PASTED, {
    jobId: id, usesDemo: saved.use_demo_library !== false, saved: { insights: saved.insights, live },
  });
}

async function deleteReports(ids) {
  if (!ids.length) return;
  const names = listing.reports.filter((r) => ids.includes(r.id)).map((r) => `“${r.title || '未命名文稿'}”（${formatDate(r.saved_at)}）`);
  const ok = await confirmAction(
    ids.length === 1 ? '删除这份历史报告？' : `删除 ${ids.length} 份历史报告？`,
    `${names.slice(0, 3).join('、')}${names.length > 3 ? ` 等 ${names.length} 份` : ''}将从本机删除，无法恢复。文献库和正在显示的报告不受影响。`,
    '删除');
  if (!ok) return;
  let said;
  try {
    const answer = await api.deleteSavedReports(ids);
    const missing = Array.isArray(answer.missing) ? answer.missing.length : 0;
    said = [`已删除 ${answer.deleted_count} 份报告${missing ? `；${missing} 份已不存在` : ''}。`, 'info'];
  } catch (e) {
    said = [`删除失败：${e.message}`, 'error'];
  }
  for (const id of ids) selected.delete(id);
  // The list is current before the message says it is done.
  await refresh();
  showMessage($('#reportsMessage'), ...said);
}

async function onReportShown(detail = {}) {
  const token = ++compareToken;
  shownId = detail.jobId || null;
  // The row of the report shown before is no longer the current one.
  renderList();
  if (detail.saved || !detail.jobId) return;
  const entry = await waitForSave(detail.jobId, token);
  if (!entry || token !== compareToken) return;
  // The listing is newest first: the latest audit of the manuscript before this one.
  const at = listing.reports.indexOf(entry);
  const earlier = listing.reports.slice(at + 1).find((r) => r.manuscript_key === entry.manuscript_key);
  if (!earlier) return;
  let diff;
  try {
    diff = await api.compareSavedReports(entry.id, earlier.id);
  } catch (e) {
    return;
  }
  if (token !== compareToken) return;
  renderCompare(diff, earlier);
}

// The listing entry of a finished audit once it is saved; nothing when it never is.
async function waitForSave(jobId, token) {
  // The insights route answers once the insights are out, and the save comes right after.
  await api.insights(jobId).catch(() => null);
  for (let i = 0; i < SAVE_POLLS && token === compareToken; i += 1) {
    await refresh();
    const entry = listing.reports.find((r) => r.id === jobId);
    if (entry) return entry;
    await sleep(SAVE_POLL_MS);
  }
  return null;
}

function stateCell(state = {}) {
  return h('span', { class: 'compare-state' },
    state.grade ? gradeBadge(state.grade) : h('span', { class: 'hint', text: '—' }),
    state.support ? supportChip(state.support) : null);
}

function renderCompare(diff, earlier) {
  const note = $('#compareNote');
  if (!note) return;
  const changes = Array.isArray(diff.changes) ? diff.changes : [];
  const added = Array.isArray(diff.added) ? diff.added : [];
  const removed = Array.isArray(diff.removed) ? diff.removed : [];
  const anything = changes.length || added.length || removed.length;
  note.hidden = false;
  note.dataset.changed = anything ? 'true' : 'false';
  const details = anything
    ? h('details', { class: 'compare-details' },
        h('summary', { text: '查看变化' }),
        changes.length
          ? h('ul', { class: 'compare-list', 'aria-label': '有变化的引用' }, changes.map((c) =>
              h('li', {},
                h('span', { class: 'compare-citation', text: c.citation }),
                stateCell(c.before), h('span', { class: 'compare-arrow', 'aria-label': '变为', text: '→' }), stateCell(c.after))))
          : null,
        added.length ? h('p', { class: 'hint' }, `新增引用：${added.join('、')}`) : null,
        removed.length ? h('p', { class: 'hint' }, `不再出现的引用：${removed.join('、')}`) : null)
    : null;
  fill(note,
    h('p', { class: 'compare-line' },
      h('span', { id: 'compareLine', text: `与 ${formatDate(earlier.saved_at)} 的核验相比，${diff.text}` }),
      h('button', { type: 'button', class: 'btn link small', id: 'compareOpenEarlier', onclick: () => openSaved(earlier.id) }, '打开那次的报告')),
    details);
}
