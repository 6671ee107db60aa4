// The composer of a transfer conversation: a text to send with Enter, file picking, and page
// files dropped or pasted onto it (or, without page files, the clipboard's local paths).

import { useState, type ClipboardEvent, type DragEvent, type KeyboardEvent } from 'react';

import { readClipboardFilePaths } from '@/features/files/api/file-transfer-commands';

export function FileTransferComposer(props: {
  disabled: boolean;
  sending: boolean;
  targetName: string;
  onPick: () => void;
  onDropFiles: (files: File[]) => void;
  onPasteFiles: (files: File[]) => void;
  onPasteLocalPaths: (paths: string[]) => void;
  onSendText: (text: string) => void;
}) {
  const [text, setText] = useState('');
  const send = () => {
    const trimmed = text.trim();
    if (trimmed === '' || props.disabled || props.sending) {
      return;
    }
    props.onSendText(trimmed);
    setText('');
  };
  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === 'Enter' && !event.shiftKey && !event.nativeEvent.isComposing) {
      event.preventDefault();
      send();
    }
  };
  const onPaste = (event: ClipboardEvent<HTMLTextAreaElement>) => {
    const files = [...event.clipboardData.files];
    if (files.length > 0) {
      event.preventDefault();
      props.onPasteFiles(files);
      return;
    }
    // The clipboard's text is pasted by hand below only when it holds no local file paths.
    const pasted = event.clipboardData.getData('text/plain');
    const target = event.currentTarget;
    event.preventDefault();
    readClipboardFilePaths()
      .catch(() => [] as string[])
      .then((paths) => {
        if (Array.isArray(paths) && paths.length > 0) {
          props.onPasteLocalPaths(paths);
          return;
        }
        const start = target.selectionStart;
        const end = target.selectionEnd;
        setText((current) => `${current.slice(0, start)}${pasted}${current.slice(end)}`);
      });
  };
  const onDrop = (event: DragEvent<HTMLDivElement>) => {
    const files = [...event.dataTransfer.files];
    if (files.length > 0) {
      event.preventDefault();
      event.stopPropagation();
      props.onDropFiles(files);
    }
  };
  return (
    <div
      className="ft-composer"
      onDragOver={(event) => event.preventDefault()}
      onDrop={onDrop}
      aria-label="发送区"
    >
      <header>
        <strong>{props.targetName === '' ? '请选择左侧设备' : `发送到 ${props.targetName}`}</strong>
        <span className="files-muted">支持发送文件和文字消息</span>
      </header>
      <textarea
        value={text}
        disabled={props.disabled}
        placeholder="输入要发送的文字，按 Enter 直接发送，Shift+Enter 换行"
        onChange={(event) => setText(event.target.value)}
        onKeyDown={onKeyDown}
        onPaste={onPaste}
      />
      <div className="ft-composer-actions">
        <button type="button" disabled={props.disabled || props.sending} onClick={props.onPick}>
          选择文件
        </button>
        <button
          type="button"
          disabled={text.trim() === '' || props.disabled || props.sending}
          onClick={send}
        >
          {props.sending ? '发送中...' : '发送文字'}
        </button>
      </div>
    </div>
  );
}
