// The one-click built-in demo: a fictional paper of eight citations whose evidence ships with
// the program. Its audit gets the canned AI review sample, so nothing is sent anywhere.
import { api } from './api.js';
import { $, showMessage, showTextDialog } from './dom.js';
import { setPaperText, runAudit } from './input.js';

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

// The demo paper (and only it) is always audited against the demo library, however it was
// submitted: its citations exist nowhere else.
export function isDemoPaper(text) {
  return paperText !== null && String(text).trim() === paperText.trim();
}

export function initDemo() {
  // Known early, so that the demo paper pasted by hand is recognised too.
  loadPaper().catch(() => {});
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
    await runAudit({
      title: '内置演示论文',
      origin: '内置演示论文',
      context: '内置演示论文（虚构，8 条引用）',
      message,
      text,
      options: () => ({ useDemoLibrary: true }),
      start: () => api.analyzeText(text, { source: '内置演示论文' }),
      onStarted: ({ extracted_count: count }) => {
        showMessage(message, `演示论文已提交：提取到 ${count} 条引用。`, 'info');
        button.disabled = false;
      },
    });
  } catch (e) {
    showMessage(message, e.message);
  } finally {
    button.disabled = false;
  }
}
