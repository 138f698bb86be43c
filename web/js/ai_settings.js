// AI review settings. The API key lives only in this module's memory: it is never written to
// any storage and leaves the page only inside the requests that need it.
import { api } from './api.js';
import { $, h, showMessage } from './dom.js';

const DEFAULT_MODELS = { deepseek: 'deepseek-v4-pro', openai: 'gpt-4.1', kimi: 'moonshot-v1-8k', custom: 'deepseek-v4-pro' };
const PREFS_KEY = 'corvane-kelvo.ai-preferences'; // provider, model and endpoint only

let apiKey = '';

export function initAiSettings() {
  const enabled = $('#aiEnabled');
  const provider = $('#aiProvider');
  const model = $('#aiModel');
  const endpoint = $('#aiEndpoint');
  const key = $('#aiKey');

  const prefs = loadPrefs();
  provider.value = DEFAULT_MODELS[prefs.provider] ? prefs.provider : 'deepseek';
  model.value = prefs.model || DEFAULT_MODELS[provider.value];
  endpoint.value = prefs.endpoint || '';

  key.addEventListener('input', () => {
    apiKey = key.value;
    refresh();
  });
  enabled.addEventListener('change', refresh);
  provider.addEventListener('change', () => {
    model.value = DEFAULT_MODELS[provider.value];
    $('#aiModelList').replaceChildren();
    savePrefs();
    refresh();
  });
  model.addEventListener('change', savePrefs);
  endpoint.addEventListener('change', savePrefs);
  $('#aiModelsBtn').addEventListener('click', fetchModels);
  refresh();
}

function loadPrefs() {
  try {
    return JSON.parse(localStorage.getItem(PREFS_KEY) || '{}') || {};
  } catch (e) {
    return {};
  }
}

function savePrefs() {
  try {
    localStorage.setItem(PREFS_KEY, JSON.stringify({
      provider: $('#aiProvider').value, model: $('#aiModel').value.trim(), endpoint: $('#aiEndpoint').value.trim(),
    }));
  } catch (e) {
    // Storage may be unavailable; the settings then last for this page only.
  }
}

function refresh() {
  const on = $('#aiEnabled').checked;
  $('#aiFields').classList.toggle('dimmed', !on);
  $('#aiEndpointRow').hidden = $('#aiProvider').value !== 'custom';
  const chip = $('#chipAi');
  if (!on) {
    chip.textContent = 'AI 复核 关闭';
    chip.dataset.state = 'off';
    showMessage($('#aiMessage'), '');
  } else if (!apiKey.trim()) {
    chip.textContent = 'AI 复核 缺少 Key';
    chip.dataset.state = 'warn';
    showMessage($('#aiMessage'), '已开启 AI 语义复核，但还没有填写 API Key：审验时不会调用外部模型。', 'warn');
  } else {
    chip.textContent = `AI 复核 ${$('#aiProvider').selectedOptions[0].textContent.split('（')[0]}`;
    chip.dataset.state = 'on';
    showMessage($('#aiMessage'), '已开启：每条引用只发送引用句、局部上下文和证据片段。', 'info');
  }
}

function connection() {
  const provider = $('#aiProvider').value;
  const settings = { provider, api_key: apiKey.trim() };
  if (provider === 'custom') settings.endpoint = $('#aiEndpoint').value.trim();
  return settings;
}

// The `ai_review` object for an analysis request, or null when the review is switched off
// (the key is then not sent at all).
export function aiReviewPayload() {
  if (!$('#aiEnabled').checked) return null;
  return { enabled: true, ...connection(), model: $('#aiModel').value.trim() };
}

async function fetchModels() {
  const button = $('#aiModelsBtn');
  button.disabled = true;
  showMessage($('#aiMessage'), '正在读取模型列表…', 'info');
  try {
    const list = await api.aiModels(connection());
    const models = Array.isArray(list.models) ? list.models : [];
    $('#aiModelList').replaceChildren(...models.map((name) => h('option', { value: name })));
    const model = $('#aiModel');
    if (!models.includes(model.value.trim())) model.value = list.default_model || models[0] || model.value;
    savePrefs();
    showMessage($('#aiMessage'), `已读取 ${models.length} 个模型（默认 ${list.default_model}）。在“模型”框中选择或输入。`, 'info');
  } catch (e) {
    const { text, detail } = explainAiError(e.message);
    showMessage($('#aiMessage'), text, 'error', detail);
  } finally {
    button.disabled = false;
  }
}

// What went wrong with the AI service, said for a researcher, and what to do about it. The
// service passes the network library's own words through; they stay available as `detail`.
const AI_FAILURES = [
  [/could not resolve|resolve host|name or service not known/i,
    '找不到 AI 服务的地址（域名无法解析）。请检查接口地址的拼写和本机网络。'],
  [/failed to connect|couldn't connect|connection refused|no route to host|network is unreachable/i,
    '连接不上 AI 服务：接口地址没有响应。请检查接口地址和网络连接，或确认服务正在运行。'],
  [/timed out|timeout/i,
    'AI 服务长时间没有回应（超时）。请稍后重试，或换用响应更快的模型或服务商。'],
  [/ssl|tls|certificate/i,
    '与 AI 服务建立加密连接失败（证书或 TLS 问题）。请检查接口地址是否正确、证书是否有效。'],
  [/HTTP (401|403)\b/,
    'AI 服务拒绝了这个 API Key（HTTP $1）。请检查 Key 是否填写正确、是否有权使用所选模型。'],
  [/HTTP 404\b/,
    'AI 服务找不到这个接口或模型（HTTP 404）。请检查接口地址和模型名称。'],
  [/HTTP 429\b/,
    'AI 服务拒绝了请求：调用过于频繁或额度不足（HTTP 429）。请稍后重试，或检查账户额度。'],
  [/HTTP (5\d\d)\b/,
    'AI 服务自身出错（HTTP $1）。请稍后重试。'],
  [/HTTP (\d{3})\b/,
    'AI 服务没有接受请求（HTTP $1）。请检查服务商、接口地址、API Key 和模型。'],
  [/返回格式异常|不是有效 JSON|不是对象/,
    'AI 服务的回答不是预期的格式。请换用支持 JSON 回答的模型后重试。'],
];

// { text, detail }: `detail` is the raw message when `text` rewords it, otherwise empty.
export function explainAiError(raw) {
  const message = String(raw || '').trim();
  for (const [pattern, sentence] of AI_FAILURES) {
    const found = message.match(pattern);
    if (found) return { text: sentence.replace('$1', found[1] ?? ''), detail: message };
  }
  // A message the service wrote in Chinese already says what to do; library English does not.
  const plain = message.replace(/\S+:\/\/\S+/g, '').replace(/API Key|Chat Completions|Chat Endpoint/g, '');
  if (/[A-Za-z']{2,} [A-Za-z']{2,} [A-Za-z']{2,}/.test(plain)) {
    return { text: 'AI 服务调用失败。请检查服务商、接口地址、API Key 和模型后重试。', detail: message };
  }
  return { text: message, detail: '' };
}
