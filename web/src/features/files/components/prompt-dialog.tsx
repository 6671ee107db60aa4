// A modal asking for one line of text, with a check that keeps the dialog open on refusal.

import { useState } from 'react';

export type PromptRequest = {
  title: string;
  label: string;
  okLabel: string;
  validate: (value: string) => string | null;
  settle: (value: string | null) => void;
};

export function PromptDialog(props: { request: PromptRequest }) {
  const { request } = props;
  const [value, setValue] = useState('');
  const [error, setError] = useState<string | null>(null);
  const submit = () => {
    const refusal = request.validate(value);
    if (refusal !== null) {
      setError(refusal);
      return;
    }
    request.settle(value);
  };
  return (
    <div className="modal-backdrop">
      <div className="modal files-prompt" role="dialog" aria-label={request.title}>
        <header>
          <h2>{request.title}</h2>
        </header>
        <label>
          {request.label}
          <input
            autoFocus
            value={value}
            onChange={(event) => {
              setValue(event.target.value);
              setError(null);
            }}
            onKeyDown={(event) => {
              if (event.key === 'Enter') {
                submit();
              }
            }}
          />
        </label>
        {error !== null && (
          <p className="files-error" role="alert">
            {error}
          </p>
        )}
        <footer className="button-row">
          <button type="button" onClick={() => request.settle(null)}>
            取消
          </button>
          <button type="button" className="primary" onClick={submit}>
            {request.okLabel}
          </button>
        </footer>
      </div>
    </div>
  );
}
