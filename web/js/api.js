// The one place that talks to the local service. Every call resolves to the JSON answer or
// throws an ApiError whose message is the service's own `error` text.

export class ApiError extends Error {
  constructor(message, status) {
    super(message);
    this.status = status;
  }
}

async function request(method, path, body) {
  const options = { method, headers: {}, cache: 'no-store' };
  if (body !== undefined) {
    options.headers['Content-Type'] = 'application/json; charset=utf-8';
    options.body = JSON.stringify(body);
  }
  let response;
  try {
    response = await fetch(path, options);
  } catch (e) {
    throw new ApiError('无法连接本地服务，请确认程序仍在运行。', 0);
  }
  const text = await response.text();
  let data = null;
  try {
    data = text ? JSON.parse(text) : null;
  } catch (e) {
    data = null;
  }
  if (!response.ok) {
    const message = data && typeof data.error === 'string' ? data.error : `HTTP ${response.status}`;
    throw new ApiError(message, response.status);
  }
  if (data === null) throw new ApiError(`本地服务返回了无法解析的内容（HTTP ${response.status}）`, response.status);
  return data;
}

const get = (path) => request('GET', path);
const post = (path, body) => request('POST', path, body === undefined ? {} : body);

export const api = {
  libraryStats: () => get('/api/library/stats'),
  zoteroStatus: () => get('/api/zotero-status'),
  jobStatus: (jobId) => get(`/api/analyze-status/${encodeURIComponent(jobId)}`),
  results: (jobId) => get(`/api/results/${encodeURIComponent(jobId)}`),

  analyzeText: (text, aiReview) => post('/api/analyze-text', withAi({ text }, aiReview)),
  analyzePoints: (referencePoints, documentTitle, aiReview) =>
    post('/api/analyze', withAi({ reference_points: referencePoints, document_title: documentTitle }, aiReview)),
  analyzePdf: (file, aiReview) => post('/api/analyze-pdf', withAi({ file }, aiReview)),
  analyzeDocx: (file, aiReview) => post('/api/analyze-docx', withAi({ file }, aiReview)),

  libraryAdd: (files) => post('/api/library/add', { files }),
  libraryReset: () => post('/api/library/reset'),
  importZotero: () => post('/api/library/import-zotero'),

  aiModels: (settings) => post('/api/ai/models', settings),
};

function withAi(body, aiReview) {
  if (aiReview) body.ai_review = aiReview;
  return body;
}

// A File as the upload object the service expects: its name and a data URL (the service cuts
// the header at the first comma).
export function readFileAsUpload(file, name = file.name) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve({ name, data_base64: reader.result });
    reader.onerror = () => reject(new ApiError(`无法读取文件：${name}`, 0));
    reader.readAsDataURL(file);
  });
}

// Text files are read as UTF-8, or as GBK when they are not valid UTF-8 (as the service does).
export async function readFileAsText(file) {
  const bytes = await new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result);
    reader.onerror = () => reject(new ApiError(`无法读取文件：${file.name}`, 0));
    reader.readAsArrayBuffer(file);
  });
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch (e) {
    return new TextDecoder('gbk').decode(bytes);
  }
}
