// Shows the toasts and the modal alerts of the window. Texts are rendered as text only.

import { useStore } from '@/lib/store';
import { modalStore, toastStore } from '@/lib/ui/notify';

export function Overlays() {
  const toasts = useStore(toastStore);
  const modals = useStore(modalStore);
  const modal = modals[0];
  return (
    <>
      <div className="toasts" aria-live="polite">
        {toasts.map((item) => (
          <div key={item.id} className={`toast toast-${item.kind}`} role="status">
            {item.text}
          </div>
        ))}
      </div>
      {modal !== undefined && (
        <div className="modal-backdrop modal-alert-backdrop">
          <div
            className={`modal-alert modal-alert-${modal.tone}`}
            role="alertdialog"
            aria-modal="true"
            aria-label={modal.title}
          >
            <h2>{modal.title}</h2>
            <p className="modal-alert-text">{modal.text}</p>
            <div className="modal-alert-buttons">
              {modal.kind === 'confirm' && (
                <button type="button" onClick={() => modal.settle(false)}>
                  {modal.cancelLabel}
                </button>
              )}
              <button type="button" className="primary" onClick={() => modal.settle(true)}>
                {modal.okLabel}
              </button>
            </div>
          </div>
        </div>
      )}
    </>
  );
}
