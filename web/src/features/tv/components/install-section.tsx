// The install section: the drop zone (highlighted while a file is dragged over) and the file
// dialog's button.

import { useRef } from 'react';

export function InstallSection(props: {
  installing: string | null;
  dragging: boolean;
  onDragging: (dragging: boolean) => void;
  onPick: () => void;
  onDropFile: (file: File | undefined) => void;
}) {
  // Nested enter/leave pairs of the zone's children.
  const counter = useRef(0);
  return (
    <div className="tv-section">
      <div className="tv-section-head">
        <div>
          <h2>安装应用</h2>
          <p className="tv-muted">上传并安装应用到电视设备</p>
        </div>
      </div>
      <div
        className={`tv-drop-zone${props.dragging ? ' tv-dragging' : ''}`}
        data-testid="apk-drop-zone"
        onDragEnter={(event) => {
          event.preventDefault();
          counter.current += 1;
          props.onDragging(true);
        }}
        onDragOver={(event) => event.preventDefault()}
        onDragLeave={(event) => {
          event.preventDefault();
          counter.current -= 1;
          if (counter.current <= 0) {
            counter.current = 0;
            props.onDragging(false);
          }
        }}
        onDrop={(event) => {
          event.preventDefault();
          counter.current = 0;
          props.onDragging(false);
          props.onDropFile(event.dataTransfer.files[0]);
        }}
      >
        <div className="tv-drop-title">
          {props.installing === null ? '拖拽APK文件到此处' : `正在安装 ${props.installing}...`}
        </div>
        <p className="tv-muted">或者点击下方按钮选择文件</p>
        <button type="button" className="primary" onClick={props.onPick}>
          选择APK文件
        </button>
      </div>
    </div>
  );
}
