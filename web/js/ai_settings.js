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
    showMessage($('#aiMessage'), e.message, 'error');
  } finally {
    button.disabled = false;
  }
}
