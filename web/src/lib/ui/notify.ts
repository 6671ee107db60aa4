// Toasts, modal alerts and confirmations of the widget layer. Screens call these functions;
// the <Overlays/> component of the root shows them.

import { createStore } from '@/lib/store';

export type ToastKind = 'success' | 'info' | 'warning' | 'error';
export type Toast = { id: number; kind: ToastKind; text: string };

export type ModalRequest = {
  id: number;
  kind: 'alert' | 'confirm';
  tone: 'info' | 'warning' | 'error';
  title: string;
  text: string;
  okLabel: string;
  cancelLabel?: string;
  settle: (ok: boolean) => void;
};

export const toastStore = createStore<Toast[]>([]);
export const modalStore = createStore<ModalRequest[]>([]);

let nextId = 0;
const kToastMs = 3000;

export function toast(kind: ToastKind, text: string): void {
  const id = ++nextId;
  toastStore.set((toasts) => [...toasts, { id, kind, text }]);
  setTimeout(() => toastStore.set((toasts) => toasts.filter((item) => item.id !== id)), kToastMs);
}

function openModal(request: Omit<ModalRequest, 'id' | 'settle'>): Promise<boolean> {
  return new Promise((resolve) => {
    const id = ++nextId;
    modalStore.set((modals) => [
      ...modals,
      {
        ...request,
        id,
        settle: (ok) => {
          modalStore.set((current) => current.filter((item) => item.id !== id));
          resolve(ok);
        },
      },
    ]);
  });
}

// Resolves when the user dismisses it; a click beside it or Escape does not.
export async function alertModal(options: {
  title: string;
  text: string;
  tone?: ModalRequest['tone'];
  okLabel?: string;
}): Promise<void> {
  await openModal({
    kind: 'alert',
    tone: options.tone ?? 'info',
    title: options.title,
    text: options.text,
    okLabel: options.okLabel ?? '确定',
  });
}

export function confirmModal(options: {
  title: string;
  text: string;
  okLabel: string;
  cancelLabel: string;
}): Promise<boolean> {
  return openModal({ kind: 'confirm', tone: 'warning', ...options });
}

// A message box: an alert without a title.
export function messageBox(text: string): Promise<void> {
  return alertModal({ title: '提示', text });
}
