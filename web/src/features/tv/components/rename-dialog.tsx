// The prompt for an app's own name, prefilled with its current one.

import { useState } from 'react';

export function RenameDialog(props: {
  name: string;
  onSave: (name: string) => void;
  onCancel: () => void;
}) {
  const [value, setValue] = useState(props.name);
  return (
    <div className="modal-backdrop modal-alert-backdrop">
      <div className="modal-alert" role="alertdialog" aria-modal="true" aria-label="重命名应用">
        <h2>重命名应用</h2>
        <p className="modal-alert-text">请输入新的应用名称</p>
        <input
          className="tv-input tv-rename-input"
          aria-label="新的应用名称"
          value={value}
          autoFocus
          onChange={(event) => setValue(event.target.value)}
        />
        <div className="modal-alert-buttons">
          <button type="button" onClick={props.onCancel}>
            取消
          </button>
          <button type="button" className="primary" onClick={() => props.onSave(value)}>
            保存
          </button>
        </div>
      </div>
    </div>
  );
}
