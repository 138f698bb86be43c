// Following a background job: the progress panel of audits, and a reusable view that library
// jobs use too. Polls the status route until the job is done or failed.
import { api } from './api.js';
import { h } from './dom.js';

export const STAGE_LABELS = {
  '': '排队中',
  extracting: '提取引用',
  matching: '匹配证据',
  generating: '生成报告',
  ai_review: 'AI 复核',
  library: '文献库索引',
  done: '已完成',
  error: '失败',
};

const POLL_MS = 450;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export class JobProgress {
  // `kind` is "audit" (citations matched) or "library" (PDFs indexed); it names the counts.
  constructor(container, kind = 'audit') {
    this.container = container;
    this.kind = kind;
    this.token = 0;
  }

  stop() {
    this.token += 1;
  }

  // Polls the job until it ends; resolves with its last status view (status "done" or
  // "error"), or null when a newer job replaced this one. `origin` names what was submitted
  // (a file name, 粘贴文本). `part` shows one job of a larger piece of work on the bar of the
  // whole: { from, to } percent of the whole, `before` items done earlier and `total` items in
  // all.
  async follow(jobId, title, { origin = '', part = null } = {}) {
    const token = ++this.token;
    this.container.hidden = false;
    this.origin = origin;
    this.part = part;
    this.render({ status: 'pending', stage: '', progress: '已提交，等待后台开始…', progress_pct: 0, document_title: title });
    let failures = 0;
    for (;;) {
      if (token !== this.token) return null;
      let status;
      try {
        status = await api.jobStatus(jobId);
        failures = 0;
      } catch (e) {
        // A lost job is final; a passing network hiccup is retried a few times.
        if (e.status === 404 || ++failures >= 5) {
          status = { status: 'error', stage: 'error', progress: '无法继续跟踪任务', error: e.message, document_title: title };
        } else {
          await sleep(POLL_MS * 2);
          continue;
        }
      }
      if (token !== this.token) return null;
      if (!status.document_title) status.document_title = title;
      this.render(status);
      if (status.status === 'done' || status.status === 'error') return status;
      await sleep(POLL_MS);
    }
  }

  // Shows a step that is not a job of its own (reading files between two jobs) on the bar.
  showStep(title, progress, pct) {
    this.container.hidden = false;
    this.render({ status: 'running', stage: 'library', progress, progress_pct: pct, document_title: title }, true);
  }

  render(status, whole = false) {
    const part = whole ? null : this.part;
    const ownPct = Math.max(0, Math.min(100, Number(status.progress_pct) || 0));
    const pct = part ? Math.round(part.from + ((part.to - part.from) * ownPct) / 100) : ownPct;
    const failed = status.status === 'error';
    const done = status.status === 'done' && (!part || part.to >= 100);
    const stage = status.status === 'done' && !done ? STAGE_LABELS.library : STAGE_LABELS[status.stage] ?? status.stage;
    const counts = [];
    if (this.kind === 'library') {
      const before = part ? part.before : 0;
      if (status.matched_count != null) counts.push(`已入库 ${before + Number(status.matched_count)} 篇`);
      if (part) counts.push(`共 ${part.total} 篇`);
      else if (status.total_count != null) counts.push(`共 ${status.total_count} 篇`);
    } else {
      if (status.extracted_count != null) counts.push(`提取 ${status.extracted_count} 条引用`);
      if (status.matched_count != null) counts.push(`找到本地证据 ${status.matched_count} 条`);
      if (status.total_count != null) counts.push(`共 ${status.total_count} 条`);
    }
    // The job keeps the last matched citation while the AI review counts on: it only names the
    // citation at hand while matching.
    const current = status.current_citation && status.stage === 'matching' && !done && !failed
      ? `当前：${status.current_citation}${status.current_index ? `（第 ${status.current_index}${status.total_count ? `/${status.total_count}` : ''} 条）` : ''}`
      : '';
    this.container.dataset.state = failed ? 'error' : done ? 'done' : 'running';
    this.container.replaceChildren(...[
      h('div', { class: 'progress-head' },
        h('span', { class: 'progress-title' },
          status.document_title || '后台任务',
          this.origin ? h('span', { class: 'origin', text: this.origin }) : null),
        h('span', { class: `stage-pill stage-${failed ? 'error' : done ? 'done' : 'running'}`, text: stage })),
      h('div', {
        class: 'bar', role: 'progressbar', 'aria-valuemin': 0, 'aria-valuemax': 100, 'aria-valuenow': pct,
        'aria-label': '任务进度',
      }, h('div', { class: 'bar-fill', style: `width:${pct}%` })),
      h('div', { class: 'progress-line' },
        h('span', { class: 'progress-text', text: status.progress || '' }),
        h('span', { class: 'progress-pct', text: `${pct}%` })),
      current ? h('div', { class: 'progress-current', text: current }) : null,
      counts.length ? h('div', { class: 'progress-counts', text: counts.join(' · ') }) : null,
      done && status.summary ? h('div', { class: 'progress-summary', text: status.summary }) : null,
      failed && status.error ? h('div', { class: 'progress-error', role: 'alert', text: status.error }) : null,
    ].filter(Boolean));
  }
}

// The audit progress panel: one audit followed at a time; its report replaces the last one.
let auditProgress = null;

function panel() {
  if (!auditProgress) auditProgress = new JobProgress(document.getElementById('progressPanel'));
  return auditProgress;
}

// `context` (optional) tells the report where the audit came from, such as the built-in demo.
// `origin` names what was submitted: a file name, 粘贴文本 or the demo. `submission` tells the
// report what the page knows of it: { text (the manuscript as sent, or null), usesDemo }.
export async function followAudit(jobId, title, showReport, context = '', origin = '', submission = {}) {
  const view = panel();
  view.container.scrollIntoView({ block: 'nearest', behavior: 'smooth' });
  const status = await view.follow(jobId, title, { origin });
  if (!status || status.status !== 'done') return status;
  try {
    const report = await api.results(jobId);
    view.container.hidden = true;
    showReport(report, context, origin, { ...submission, jobId });
  } catch (e) {
    view.render({ ...status, status: 'error', stage: 'error', error: `报告读取失败：${e.message}` });
  }
  return status;
}

