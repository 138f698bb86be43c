// The one-click built-in demo: a fictional paper of eight citations whose evidence ships with
// the program. Its audit gets the canned AI review sample, so nothing is sent anywhere.
import { api } from './api.js';
import { $, showMessage, showTextDialog } from './dom.js';
import { followAudit } from './progress.js';
import { showReport } from './report.js';
import { setPaperText } from './input.js';

const PAPER_URL = '/demo/demo_paper.txt';
let paperText = null;

async function loadPaper() {
  if (paperText === null) {
    const response = await fetch(PAPER_URL, { cache: 'no-store' });
    if (!response.ok) throw new Error(`演示论文读取失败（HTTP ${response.status}），请确认 demo 文件夹随程序安装。`);
    paperText = await response.text();
  }
  return paperText;
}

export function initDemo() {
  $('#runDemoBtn').addEventListener('click', runDemo);
  $('#emptyDemoBtn')?.addEventListener('click', runDemo);
  $('#showDemoTextBtn').addEventListener('click', async () => {
    try {
      showTextDialog('内置演示论文（虚构）', await loadPaper());
    } catch (e) {
      showMessage($('#demoMessage'), e.message);
    }
  });
}

async function runDemo() {
  const button = $('#runDemoBtn');
  const message = $('#demoMessage');
  button.disabled = true;
  showMessage(message, '');
  try {
    const text = await loadPaper();
    setPaperText(text);
    const { job_id: jobId, extracted_count: count } = await api.analyzeText(text);
    showMessage(message, `演示论文已提交：提取到 ${count} 条引用。`, 'info');
    button.disabled = false;
    await followAudit(jobId, '内置演示论文', showReport, '内置演示论文（虚构，8 条引用）', '内置演示论文');
    showMessage(message, '');
  } catch (e) {
    showMessage(message, e.message);
  } finally {
    button.disabled = false;
  }
}
