// The in-page upload: an XMLHttpRequest PUT, which reports progress (fetch cannot) and can be
// aborted or time out.

export type XhrPutAnswer = { status: number; statusText: string; body: string };

export type XhrPutFailure =
  { kind: 'network' } | { kind: 'abort' } | { kind: 'timeout'; elapsedMs: number };

export type XhrPutRequest = {
  url: string;
  body: Blob;
  headers: Record<string, string>;
  timeoutMs: number;
  onProgress: (sent: number, total: number | null) => void;
};

export type XhrPutHandle = { done: Promise<XhrPutAnswer>; abort: () => void };

export function xhrPut(request: XhrPutRequest): XhrPutHandle {
  const xhr = new XMLHttpRequest();
  const started = Date.now();
  const done = new Promise<XhrPutAnswer>((resolve, reject) => {
    xhr.open('PUT', request.url);
    xhr.timeout = request.timeoutMs;
    for (const [name, value] of Object.entries(request.headers)) {
      xhr.setRequestHeader(name, value);
    }
    xhr.upload.onprogress = (event) => {
      request.onProgress(event.loaded, event.lengthComputable ? event.total : null);
    };
    xhr.onload = () =>
      resolve({ status: xhr.status, statusText: xhr.statusText, body: xhr.responseText });
    xhr.onerror = () => reject({ kind: 'network' } satisfies XhrPutFailure);
    xhr.onabort = () => reject({ kind: 'abort' } satisfies XhrPutFailure);
    xhr.ontimeout = () =>
      reject({ kind: 'timeout', elapsedMs: Date.now() - started } satisfies XhrPutFailure);
    xhr.send(request.body);
  });
  return { done, abort: () => xhr.abort() };
}
