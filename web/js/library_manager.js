// The library manager: every entry of the custom library with its title, authors, year, DOI,
// file, pages, source and date; searched, corrected inline (the service checks each change and
// its words are shown as they are), given the metadata read from its PDF (by the service, for
// the selected entries or all of them; fields corrected by hand are kept), and deleted one or
// several at a time. Opened from a citation's candidate it goes straight to that entry, and once
// something changed it offers to audit the manuscript again.
import { api, ApiError } from './api.js';
import { $, h, fill, showMessage, confirmAction, fileStem } from './dom.js';
import { JobProgress } from './progress.js';
import { addPdfs, renderStats, announceLibraryChange, readFacts, libraryBusy, pdfMetadataOf } from './library.js';
import { canRerunAudit, rerunAudit } from './input.js';
import { hasReport } from './report.js';

const PAGE_SIZE = 50;
const FIELDS = [
  ['title', '题名'],
  ['authors', '作者'],
  ['year', '年份'],
  ['doi', 'DOI'],
];

let dialog = null;
let state = null; // { q, offset, total, entries, selected, editing, focus, context, token }
let progress = null;
// Changes made since the report on screen was made, for the offer to audit again.
let changed = 0;

export function initLibraryManager() {
  document.addEventListener('ck:report-shown', () => { changed = 0; });
}

const el = (id) => document.getElementById(id);
const authorsText = (authors) => (Array.isArray(authors) ? authors.join(', ') : String(authors ?? ''));
const fieldText = (entry, key) => (key === 'authors' ? authorsText(entry.authors) : String(entry[key] ?? ''));
const formatTime = (text) => (text ? String(text).replace('T', ' ').replace(/(\+|-)\d\d:\d\d$|Z$/, '').slice(0, 16) : '—');

function build() {
  dialog = $('#libraryManager');
  let searchTimer = 0;
  fill(dialog,
    h('div', { class: 'manager-head' },
      h('div', {},
        h('h2', { id: 'managerTitle', text: '管理证据文献库' }),
        h('p', { class: 'hint', text: '自定义库中的每一篇：修正题名、作者、年份和 DOI，采用从 PDF 中读到的元数据，或删除不需要的文献。内置演示库与 Zotero 本身不在这里修改。' })),
      h('button', { type: 'button', class: 'btn', id: 'managerClose', onclick: () => dialog.close() }, '关闭')),
    h('div', { class: 'manager-context', id: 'managerContext', hidden: true }),
    h('div', { class: 'manager-rerun', id: 'managerRerun', role: 'status', hidden: true }),
    h('div', { class: 'manager-tools' },
      h('label', { class: 'search' },
        h('span', { class: 'visually-hidden', text: '搜索文献库（题名、作者、年份、DOI 或文件名）' }),
        h('input', {
          type: 'search', id: 'managerSearch', placeholder: '搜索题名、作者、年份或文件名…', autocomplete: 'off',
          oninput: (e) => {
            clearTimeout(searchTimer);
            searchTimer = setTimeout(() => {
              state.q = e.target.value.trim();
              state.offset = 0;
              load();
            }, 250);
          },
        })),
      h('button', { type: 'button', class: 'btn danger', id: 'managerDeleteSelected', disabled: true, onclick: deleteSelected }, '删除所选'),
      h('button', { type: 'button', class: 'btn', id: 'managerDetectSelected', disabled: true, onclick: detectSelected, title: '重新读取所选文献的 PDF，用其中的题名、作者、年份和 DOI 更新条目（手动改过的字段保持不变）' }, '从 PDF 内容识别'),
      h('button', { type: 'button', class: 'btn', id: 'managerDetectAll', onclick: detectAll, title: '重新读取库中每篇 PDF，用其中的题名、作者、年份和 DOI 更新条目（手动改过的字段保持不变）' }, '全部从 PDF 内容识别'),
      h('button', { type: 'button', class: 'btn', id: 'managerAddBtn', onclick: () => el('managerFiles').click() }, '添加 PDF…'),
      h('input', {
        type: 'file', id: 'managerFiles', accept: '.pdf,application/pdf', multiple: true, class: 'visually-hidden', tabindex: '-1', 'aria-hidden': 'true',
        onchange: async (e) => {
          const files = [...e.target.files];
          e.target.value = '';
          if (!files.length) return;
          await addPdfs(files, { progress, message: el('managerMessage'), results: el('managerAddResults') });
          load();
        },
      })),
    h('label', { class: 'switch detect' },
      h('input', { type: 'checkbox', class: 'detect-metadata', id: 'managerDetect' }),
      h('span', { text: '从 PDF 内容识别作者、年份、标题' })),
    h('div', { class: 'job-progress', id: 'managerProgress', hidden: true }),
    h('p', { class: 'message', id: 'managerMessage', role: 'alert', hidden: true }),
    h('div', { class: 'added-results', id: 'managerAddResults' }),
    h('div', { class: 'detect-results', id: 'managerDetectResults', 'aria-live': 'polite' }),
    h('div', { class: 'manager-list-head' },
      h('label', { class: 'select-all' },
        h('input', { type: 'checkbox', id: 'managerSelectAll', onchange: (e) => selectAll(e.target.checked) }),
        h('span', { text: '全选本页' })),
      h('span', { class: 'hint', id: 'managerCount', 'aria-live': 'polite' })),
    h('ul', { class: 'entries', id: 'managerEntries', 'aria-label': '文献库条目' }),
    h('div', { class: 'manager-pages' },
      h('button', { type: 'button', class: 'btn small', id: 'managerPrev', onclick: () => page(-1) }, '‹ 上一页'),
      h('span', { class: 'hint', id: 'managerRange' }),
      h('button', { type: 'button', class: 'btn small', id: 'managerNext', onclick: () => page(1) }, '下一页 ›')),
  );
  progress = new JobProgress(el('managerProgress'), 'library');
  // The add setting is shared with the library card.
  const shared = $('#detectMetadata');
  el('managerDetect').checked = shared ? shared.checked : true;
  el('managerDetect').addEventListener('change', (e) => {
    if (shared && shared.checked !== e.target.checked) {
      shared.checked = e.target.checked;
      shared.dispatchEvent(new Event('change'));
    }
  });
  // WebKit lets a search field keep Escape for itself; the manager closes all the same.
  dialog.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && !e.defaultPrevented && dialog.open) {
      e.preventDefault();
      dialog.close();
    }
  });
  dialog.addEventListener('close', () => {
    state.editing = null;
    $('#manageLibraryBtn')?.focus();
  });
}

// Opens the manager. `focus` ({ id, file, title }) names an entry to correct at once; `context`
// ({ citation, reasons }) says why.
export async function openLibraryManager({ focus = null, context = null } = {}) {
  if (!dialog) build();
  state = {
    q: '', offset: 0, total: 0, entries: [], selected: new Set(), editing: null, focus, context, token: 0, failed: false,
  };
  el('managerDetect').checked = $('#detectMetadata')?.checked ?? true;
  showMessage(el('managerMessage'), '');
  fill(el('managerAddResults'));
  fill(el('managerDetectResults'));
  // A finished run's bar is not news the next time the manager opens.
  if (!detecting && !libraryBusy()) el('managerProgress').hidden = true;
  renderContext();
  renderRerun();
  if (!dialog.open) dialog.showModal();
  if (focus) {
    for (const q of [focus.file, focus.file && fileStem(focus.file), focus.title, '']) {
      if (q === undefined || q === null) continue;
      state.q = q;
      await load();
      if (state.entries.some((e) => matchesFocus(e))) break;
    }
    el('managerSearch').value = state.q;
    const target = state.entries.find(matchesFocus);
    if (target) {
      state.editing = target.id;
      renderEntries();
      const row = el(`entry-${cssId(target.id)}`);
      row?.scrollIntoView({ block: 'center' });
      row?.querySelector('input[name="year"]')?.focus();
    }
  } else {
    el('managerSearch').value = '';
    await load();
    el('managerSearch').focus();
  }
}

function matchesFocus(entry) {
  const f = state.focus;
  if (!f) return false;
  if (f.id && entry.id === f.id) return true;
  return Boolean(f.file) && (entry.original_name === f.file || entry.stored_name === f.file || entry.relative_path === f.file);
}

const cssId = (id) => String(id).replace(/[^A-Za-z0-9_-]/g, '_');

function renderContext() {
  const box = el('managerContext');
  const c = state.context;
  box.hidden = !c;
  if (!c) return;
  fill(box,
    h('strong', { text: `正在为引用 ${c.citation} 修正文献库条目` }),
    c.reasons?.length ? h('ul', {}, c.reasons.map((r) => h('li', { text: r }))) : null,
    h('p', { class: 'hint', text: '改正这篇 PDF 的作者、年份或题名（以 PDF 首页为准）后保存，再重新审验。' }));
}

function renderRerun() {
  const box = el('managerRerun');
  box.hidden = !changed;
  if (!changed) return;
  const can = hasReport() && canRerunAudit();
  fill(box,
    h('span', { text: can
      ? `文献库已修改（${changed} 处）。重新审验当前文稿，评级与原文支持才会按新的文献库计算。`
      : `文献库已修改（${changed} 处）。之后的审验会使用新的内容。` }),
    can ? h('button', {
      type: 'button', class: 'btn accent', id: 'managerRerunBtn', onclick: () => {
        changed = 0;
        dialog.close();
        rerunAudit();
      },
    }, '重新审验') : null);
}

function noteChange(count = 1) {
  changed += count;
  renderRerun();
  announceLibraryChange('edit');
}

async function load() {
  const token = ++state.token;
  el('managerCount').textContent = '正在读取…';
  try {
    const answer = await api.libraryEntries({ q: state.q, offset: state.offset, limit: PAGE_SIZE });
    if (token !== state.token) return;
    state.failed = false;
    state.entries = Array.isArray(answer.entries) ? answer.entries : [];
    state.total = Number(answer.total) || state.entries.length;
    const ids = new Set(state.entries.map((e) => e.id));
    for (const id of state.selected) if (!ids.has(id)) state.selected.delete(id);
  } catch (e) {
    if (token !== state.token) return;
    state.entries = [];
    state.total = 0;
    state.failed = true;
    showMessage(el('managerMessage'), e.status === 404
      ? '这个版本的程序还不能列出文献库条目，请更新程序后再试。'
      : `文献库条目读取失败：${e.message}`);
  }
  renderEntries();
}

function page(delta) {
  const next = state.offset + delta * PAGE_SIZE;
  if (next < 0 || next >= state.total) return;
  state.offset = next;
  load();
}

function renderEntries() {
  const list = el('managerEntries');
  const { entries, total, offset, q } = state;
  el('managerCount').textContent = state.failed ? '' : q ? `找到 ${total} 篇` : `共 ${total} 篇`;
  el('managerRange').textContent = total ? `第 ${offset + 1}–${offset + entries.length} 篇，共 ${total} 篇` : '';
  el('managerPrev').disabled = offset <= 0;
  el('managerNext').disabled = offset + entries.length >= total;
  el('managerPrev').parentElement.hidden = total <= PAGE_SIZE;
  if (state.failed) {
    fill(list);
  } else if (!entries.length) {
    fill(list, h('li', { class: 'entries-empty', text: q
      ? `没有题名、作者、年份或文件名含“${q}”的文献。`
      : '自定义库还是空的：用“添加 PDF…”加入你的文献，或在左侧导入 Zotero 快速索引。' }));
  } else {
    // A list that arrives while an entry is being edited keeps that form as typed.
    const open = state.editing ? el(`entry-${cssId(state.editing)}`) : null;
    const form = open?.classList.contains('editing') ? open : null;
    fill(list, ...entries.map((entry) => (state.editing === entry.id ? (form || editRow(entry)) : entryRow(entry))));
  }
  el('managerDetectAll').disabled = !total || state.failed;
  updateSelection();
}

function updateSelection() {
  const n = state.selected.size;
  const button = el('managerDeleteSelected');
  button.disabled = n === 0;
  button.textContent = n ? `删除所选（${n}）` : '删除所选';
  const detect = el('managerDetectSelected');
  detect.disabled = n === 0 || detecting;
  detect.textContent = n ? `从 PDF 内容识别（${n}）` : '从 PDF 内容识别';
  const all = el('managerSelectAll');
  all.closest('label').hidden = state.entries.length === 0;
  all.checked = state.entries.length > 0 && state.entries.every((e) => state.selected.has(e.id));
  all.indeterminate = n > 0 && !all.checked;
}

function selectAll(on) {
  for (const entry of state.entries) {
    if (on) state.selected.add(entry.id);
    else state.selected.delete(entry.id);
  }
  for (const box of el('managerEntries').querySelectorAll('.entry-select')) box.checked = on;
  updateSelection();
}

// What the PDF says that the entry does not, field by field.
function pdfDifferences(entry) {
  const meta = pdfMetadataOf(entry);
  if (!meta) return {};
  const out = {};
  for (const [key] of FIELDS) {
    const found = key === 'authors' ? authorsText(meta.authors).trim() : String(meta[key] ?? '').trim();
    if (found && found !== fieldText(entry, key).trim()) out[key] = found;
  }
  return out;
}

function entryRow(entry) {
  const title = String(entry.title || '').trim() || fileStem(entry.original_name || '') || '（无题名）';
  const facts = readFacts(entry);
  const diff = pdfDifferences(entry);
  const diffKeys = Object.keys(diff);
  const source = entry.source_library === 'zotero' ? 'Zotero 快速索引' : '手动添加';
  return h('li', { class: 'entry', id: `entry-${cssId(entry.id)}`, dataset: { id: entry.id } },
    h('input', {
      type: 'checkbox', class: 'entry-select', 'aria-label': `选择“${title}”`, checked: state.selected.has(entry.id),
      onchange: (e) => {
        if (e.target.checked) state.selected.add(entry.id);
        else state.selected.delete(entry.id);
        updateSelection();
      },
    }),
    h('div', { class: 'entry-main' },
      h('p', { class: 'entry-title', text: title }),
      h('p', { class: 'entry-meta' },
        h('span', { class: 'entry-authors', text: authorsText(entry.authors) || '作者未填' }),
        h('span', { class: 'entry-year', text: entry.year ? String(entry.year) : '年份未填' }),
        entry.doi ? h('span', { class: 'entry-doi', text: `DOI ${entry.doi}` }) : null),
      h('p', { class: 'entry-file hint' },
        h('span', { class: 'file', text: entry.original_name || entry.stored_name || '' }),
        entry.page_count != null ? h('span', { text: `${entry.page_count} 页` }) : null,
        h('span', { text: source }),
        h('span', { text: `添加于 ${formatTime(entry.added_at)}` })),
      pdfStatus(entry),
      facts.blind ? h('p', { class: 'entry-warning', text: '没有文字层，也读不出题名：审验只能凭文件名找到它。请补上作者、年份和题名。' }) : null,
      diffKeys.length
        ? h('p', { class: 'entry-pdf' },
            h('span', { class: 'hint', text: 'PDF 中读到：' }),
            diffKeys.map((k) => h('span', { class: 'pdf-field', text: `${FIELDS.find(([f]) => f === k)[1]} ${diff[k]}` })),
            h('button', { type: 'button', class: 'btn link small apply-pdf', onclick: () => applyPdfMetadata(entry) }, '采用这些'))
        : null),
    h('div', { class: 'entry-actions' },
      h('button', { type: 'button', class: 'btn small edit-entry', onclick: () => startEdit(entry.id) }, '编辑'),
      h('button', { type: 'button', class: 'btn small danger delete-entry', onclick: () => deleteEntries([entry]) }, '删除')));
}

function startEdit(id) {
  state.editing = id;
  renderEntries();
  el(`entry-${cssId(id)}`)?.querySelector('input[name="title"]')?.focus();
}

function editRow(entry) {
  const error = h('p', { class: 'message entry-error', role: 'alert', hidden: true });
  const diff = pdfDifferences(entry);
  const form = h('form', {
    class: 'entry-form',
    onsubmit: async (e) => {
      e.preventDefault();
      const values = Object.fromEntries(FIELDS.map(([key]) => [key, form.elements[key].value.trim()]));
      await saveEntry(entry, values, error, form);
    },
  },
    FIELDS.map(([key, label]) => h('label', { class: `entry-field field-${key}` },
      h('span', { class: 'field-label', text: label }),
      h('input', {
        type: 'text', name: key, value: fieldText(entry, key), autocomplete: 'off', spellcheck: 'false',
        placeholder: key === 'authors' ? '例如 Sato, R.; Ito, K.' : key === 'year' ? '例如 2021' : key === 'doi' ? '10.xxxx/…' : '',
      }),
      diff[key] ? h('span', { class: 'hint pdf-hint' }, `PDF：${diff[key]} `,
        h('button', { type: 'button', class: 'btn link small', onclick: () => { form.elements[key].value = diff[key]; } }, '填入')) : null)),
    error,
    h('div', { class: 'row end' },
      h('button', { type: 'button', class: 'btn', onclick: () => { state.editing = null; renderEntries(); } }, '取消'),
      h('button', { type: 'submit', class: 'btn primary save-entry' }, '保存')));
  form.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      state.editing = null;
      renderEntries();
    }
  });
  return h('li', { class: 'entry editing', id: `entry-${cssId(entry.id)}`, dataset: { id: entry.id } },
    h('span', { class: 'entry-file hint' }, h('span', { class: 'file', text: entry.original_name || entry.stored_name || '' })),
    form);
}

async function saveEntry(entry, values, error, form) {
  for (const button of form.querySelectorAll('button')) button.disabled = true;
  // A re-audit started now would still read the library without this change.
  const rerun = el('managerRerunBtn');
  if (rerun) rerun.disabled = true;
  showMessage(error, '');
  try {
    const answer = await api.libraryUpdate({ id: entry.id, ...values });
    replaceEntry(answer.entry || { ...entry, ...values });
    state.editing = null;
    renderEntries();
    noteChange();
    el(`entry-${cssId(entry.id)}`)?.querySelector('.edit-entry')?.focus();
  } catch (e) {
    showMessage(error, e instanceof ApiError ? e.message : String(e.message || e));
    for (const button of form.querySelectorAll('button')) button.disabled = false;
    if (rerun) rerun.disabled = false;
  }
}

function replaceEntry(updated) {
  state.entries = state.entries.map((e) => (e.id === updated.id ? { ...e, ...updated } : e));
}

function withPdfMetadata(entry) {
  const diff = pdfDifferences(entry);
  return Object.fromEntries(FIELDS.map(([key]) => [key, diff[key] ?? fieldText(entry, key)]));
}

async function applyPdfMetadata(entry) {
  try {
    const answer = await api.libraryUpdate({ id: entry.id, ...withPdfMetadata(entry) });
    replaceEntry(answer.entry || { ...entry, ...withPdfMetadata(entry) });
    renderEntries();
    noteChange();
  } catch (e) {
    showMessage(el('managerMessage'), `“${entry.title || entry.original_name}”没有更新：${e.message}`);
  }
}

// Whether the PDF's content gave this entry its metadata, and which fields the user corrected by
// hand (a reading of the PDF keeps those).
function pdfStatus(entry) {
  const meta = pdfMetadataOf(entry);
  const edited = Array.isArray(entry.edited_fields) ? entry.edited_fields : [];
  const names = edited.map((k) => FIELDS.find(([f]) => f === k)?.[1]).filter(Boolean);
  const read = meta && FIELDS.some(([key]) => (key === 'authors' ? authorsText(meta.authors) : String(meta[key] ?? '')).trim());
  const label = !meta ? '未从 PDF 内容识别' : read ? '已从 PDF 内容识别题录' : 'PDF 内容中没有读到题录';
  return h('p', { class: 'entry-source hint' },
    h('span', { class: `pdf-status ${!meta ? 'none' : read ? 'read' : 'empty'}`, text: label }),
    names.length ? h('span', { class: 'edited-fields', text: `手动修改：${names.join('、')}` }) : null);
}

let detecting = false;

function detectSelected() {
  const ids = state.entries.filter((e) => state.selected.has(e.id)).map((e) => e.id);
  if (ids.length) detectFromPdf({ ids });
}

async function detectAll() {
  const ok = await confirmAction('全部从 PDF 内容识别？',
    '将重新读取自定义库中每篇手动添加的 PDF，用其中读到的题名、作者、年份和 DOI 更新条目。手动改过的字段保持不变，没有读到的字段也不变；Zotero 条目不在其中。',
    '开始识别');
  if (ok) detectFromPdf({ all: true });
}

// Asks the service to read the PDFs again; a run over every entry is a job with its progress bar.
async function detectFromPdf(target) {
  const message = el('managerMessage');
  if (detecting || libraryBusy()) {
    showMessage(message, '文献库正在处理其他任务，请等它完成后再识别。', 'warn');
    return;
  }
  detecting = true;
  el('managerDetectAll').disabled = true;
  updateSelection();
  showMessage(message, target.all ? '' : '正在读取所选文献的 PDF…', 'info');
  fill(el('managerDetectResults'));
  try {
    let result = await api.libraryApplyMetadata(target);
    if (result.job_id) {
      const status = await progress.follow(result.job_id, '从 PDF 内容识别题录');
      if (!status) return;
      if (status.status !== 'done') throw new Error(status.error || '识别任务没有完成');
      result = await api.results(result.job_id);
    }
    renderDetectResults(result);
    const updated = Number(result.updated_count) || 0;
    const failed = Array.isArray(result.failed) ? result.failed.length : 0;
    showMessage(message, updated
      ? `已从 PDF 内容更新 ${updated} 篇${failed ? `，${failed} 篇未能识别` : ''}。`
      : `没有需要更新的条目${failed ? `，${failed} 篇未能识别` : '：PDF 中读到的与条目一致，或相应字段是手动修改过的'}。`,
    failed ? 'warn' : 'info');
    if (result.library_stats) renderStats(result.library_stats);
    if (updated) noteChange(updated);
  } catch (e) {
    showMessage(message, `从 PDF 内容识别失败：${e.message}`);
  } finally {
    detecting = false;
    await load();
  }
}

// Per entry what changed (before → after), then the entries left as they were and why.
function renderDetectResults(result) {
  const changed = Array.isArray(result.entries) ? result.entries : [];
  const failed = Array.isArray(result.failed) ? result.failed : [];
  const label = (key) => FIELDS.find(([f]) => f === key)?.[1] || key;
  const shown = (text) => (String(text ?? '').trim() ? String(text) : '（空）');
  fill(el('managerDetectResults'),
    changed.length ? h('ul', { class: 'detect-changes' }, changed.map((entry) => h('li', { dataset: { id: entry.id } },
      h('strong', { text: entry.title || entry.id }),
      Object.entries(entry.changed || {}).map(([key, [before, after]]) => h('span', { class: `change change-${key}` },
        h('span', { class: 'change-label', text: `${label(key)}：` }),
        h('del', { text: shown(before) }), ' → ', h('ins', { text: shown(after) })))))) : null,
    failed.length ? h('ul', { class: 'detect-failed' }, failed.map((entry) => h('li', {},
      h('strong', { text: entry.title || entry.id }), `：${entry.error}`))) : null);
}

function deleteSelected() {
  const chosen = state.entries.filter((e) => state.selected.has(e.id));
  if (chosen.length) deleteEntries(chosen);
}

async function deleteEntries(entries) {
  if (libraryBusy()) {
    showMessage(el('managerMessage'), '文献库正在处理其他任务，请等它完成后再删除。', 'warn');
    return;
  }
  const one = entries.length === 1;
  const name = entries[0].title || entries[0].original_name;
  const ok = await confirmAction(
    one ? '删除这篇文献？' : `删除所选的 ${entries.length} 篇文献？`,
    `${one ? `将从自定义库删除“${name}”` : `将从自定义库删除 ${entries.length} 篇文献`}，连同复制进库的 PDF 副本。` +
    '已经生成的报告不会变化，重新审验后才按新的文献库评级。此操作不可撤销。',
    one ? '删除' : `删除 ${entries.length} 篇`);
  if (!ok) return;
  try {
    const answer = await api.libraryDelete(entries.map((e) => e.id));
    if (answer.library_stats) renderStats(answer.library_stats);
    for (const e of entries) state.selected.delete(e.id);
    const count = answer.deleted_count ?? entries.length;
    showMessage(el('managerMessage'), `已删除 ${count} 篇。`, 'info');
    noteChange(count);
    if (state.offset && state.offset >= state.total - count) state.offset = Math.max(0, state.offset - PAGE_SIZE);
    await load();
  } catch (e) {
    showMessage(el('managerMessage'), `删除失败：${e.message}`);
  }
}
