// The messages of the selected transfer conversation: time lines, status, progress of the
// active upload, texts with their copy button and previews of images, videos and audio.

import {
  Fragment,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type MouseEvent,
} from 'react';

import { readLocalFileBytes, readScopedFile } from '@/features/files/api/file-transfer-commands';
import {
  hasLocalFile,
  kNearBottomPx,
  localFileAddress,
  messageTimeText,
  needsTimeLine,
  previewMimeType,
  scopedRoot,
  timeLineText,
  transferSizeText,
} from '@/features/files/utils/file-transfer-format';
import {
  kInboxConversationId,
  kMaxMessages,
  type TransferConversation,
  type TransferMessage,
} from '@/features/files/utils/file-transfer-model';
import { transportKind } from '@/lib/bridge';
import { copyText } from '@/lib/clipboard';
import { toast } from '@/lib/ui/notify';

// Where local files and the inbox's own files are read from.
export type MessageSources = {
  // The fs roots in the order they are tried: app data, app local data, home, downloads.
  roots: string[];
  // The local transfer server's port once known (0 while not).
  inboxPort: number;
};

export type MessageAction = 'open' | 'reveal' | 'delete' | 'retry';

function statusLabel(message: TransferMessage, active: boolean, hint: string | null): string {
  if (message.direction === 'incoming') {
    return '已接收';
  }
  switch (message.status) {
    case 'pending':
      return '待发送';
    case 'uploading':
      return active && hint !== null ? '准备发送中' : `发送中 ${message.progress}%`;
    case 'success':
      return '发送完成';
    case 'cancelled':
      return '已取消';
    default:
      return '发送失败';
  }
}

function inboxAddress(port: number, remotePath: string): string {
  const rooted = remotePath.startsWith('/') ? remotePath : `/${remotePath}`;
  return `http://127.0.0.1:${port}${encodeURI(rooted)}`;
}

async function readLocal(path: string, roots: string[]): Promise<Uint8Array> {
  return scopedRoot(path, roots) !== null ? readScopedFile(path) : readLocalFileBytes(path);
}

const isHarness = () => transportKind() === 'websocket';

function usePreview(
  message: TransferMessage,
  conversationId: string,
  sources: MessageSources,
): { url: string | null; loading: boolean } {
  const media =
    message.fileType === 'image' || message.fileType === 'video' || message.fileType === 'audio';
  const [state, setState] = useState<{ url: string | null; loading: boolean }>({
    url: null,
    loading: media,
  });
  const { localPath, previewUrl, remotePath, fileType, fileName, direction } = message;
  const rootsKey = sources.roots.join('\n');
  useEffect(() => {
    if (!media) {
      return undefined;
    }
    let owned: string | null = null;
    let live = true;
    const settle = (url: string | null) => {
      if (live) {
        setState({ url, loading: false });
      } else if (owned !== null) {
        URL.revokeObjectURL(owned);
      }
    };
    const local = hasLocalFile({ localPath });
    const inboxFallback = () =>
      direction === 'incoming' &&
      conversationId === kInboxConversationId &&
      remotePath !== undefined &&
      sources.inboxPort > 0
        ? inboxAddress(sources.inboxPort, remotePath)
        : null;
    if (previewUrl?.startsWith('blob:') === true) {
      settle(previewUrl);
    } else if (fileType === 'video' && local) {
      settle(localFileAddress(localPath!, isHarness()));
    } else if (local) {
      readLocal(localPath!, rootsKey.split('\n'))
        .then((bytes) => {
          owned = URL.createObjectURL(
            new Blob([bytes as BlobPart], { type: previewMimeType(fileType, fileName) ?? '' }),
          );
          settle(owned);
        })
        .catch(() => settle(localFileAddress(localPath!, isHarness())));
    } else {
      settle(inboxFallback());
    }
    return () => {
      live = false;
      if (owned !== null) {
        URL.revokeObjectURL(owned);
      }
    };
  }, [
    media,
    localPath,
    previewUrl,
    remotePath,
    fileType,
    fileName,
    direction,
    conversationId,
    sources.inboxPort,
    rootsKey,
  ]);
  return state;
}

function MessagePreview(props: {
  message: TransferMessage;
  conversationId: string;
  sources: MessageSources;
}) {
  const { message } = props;
  const preview = usePreview(message, props.conversationId, props.sources);
  const size = transferSizeText(message.fileSize);
  if (message.fileType === 'image') {
    if (preview.url !== null) {
      return <img className="ft-preview" src={preview.url} alt={message.fileName} />;
    }
    return (
      <div className="ft-preview-caption">
        {preview.loading ? '图片预览加载中...' : '图片预览暂不可用'}
      </div>
    );
  }
  if (message.fileType === 'video') {
    return (
      <div className="ft-preview-block">
        {preview.url !== null && (
          <video className="ft-preview" src={preview.url} controls preload="metadata" />
        )}
        <div className="ft-preview-caption">
          视频文件 · {size === '' ? '双击可直接打开原文件' : size}
        </div>
      </div>
    );
  }
  if (message.fileType === 'audio') {
    return (
      <div className="ft-preview-block">
        {preview.url !== null && <audio src={preview.url} controls preload="metadata" />}
        <div className="ft-preview-caption">
          音乐文件 · {size === '' ? '支持双击打开原文件' : size}
        </div>
      </div>
    );
  }
  return (
    <div className="ft-preview-caption">
      文件 · {size === '' ? '双击可打开，右键可执行更多操作' : size}
    </div>
  );
}

function useTextContent(
  message: TransferMessage,
  conversationId: string,
  sources: MessageSources,
): { text: string | null; state: 'ready' | 'loading' | 'failed' } {
  const [loaded, setLoaded] = useState<{ text: string | null; state: 'loading' | 'failed' }>({
    text: null,
    state: 'loading',
  });
  const given = message.textContent;
  const { localPath, remotePath, direction } = message;
  const rootsKey = sources.roots.join('\n');
  const needsPort =
    direction === 'incoming' && conversationId === kInboxConversationId && sources.inboxPort === 0;
  useEffect(() => {
    if (given !== undefined || message.messageKind !== 'text') {
      return undefined;
    }
    let live = true;
    const load = async (): Promise<string> => {
      if (hasLocalFile({ localPath })) {
        return new TextDecoder('utf-8').decode(await readLocal(localPath!, rootsKey.split('\n')));
      }
      if (
        direction === 'incoming' &&
        conversationId === kInboxConversationId &&
        remotePath !== undefined &&
        sources.inboxPort > 0
      ) {
        const answer = await fetch(inboxAddress(sources.inboxPort, remotePath));
        if (!answer.ok) {
          throw new Error(`transfer text fetch failed: ${answer.status}`);
        }
        return answer.text();
      }
      throw new Error('no source');
    };
    if (needsPort && !hasLocalFile({ localPath })) {
      return undefined;
    }
    load()
      .then((text) => live && setLoaded({ text, state: 'loading' }))
      .catch(() => live && setLoaded({ text: null, state: 'failed' }));
    return () => {
      live = false;
    };
  }, [
    given,
    message.messageKind,
    localPath,
    remotePath,
    direction,
    conversationId,
    sources.inboxPort,
    rootsKey,
    needsPort,
  ]);
  if (given !== undefined) {
    return { text: given, state: 'ready' };
  }
  if (loaded.text !== null) {
    return { text: loaded.text, state: 'ready' };
  }
  return { text: null, state: loaded.state };
}

function TextBody(props: {
  message: TransferMessage;
  conversationId: string;
  sources: MessageSources;
}) {
  const content = useTextContent(props.message, props.conversationId, props.sources);
  const copy = () => {
    if (content.text === null) {
      toast('warning', '当前文字内容还未加载完成');
      return;
    }
    copyText(content.text)
      .then(() => toast('success', '文字已复制'))
      .catch(() => toast('error', '复制失败'));
  };
  return (
    <div className="ft-text">
      <p className="ft-text-content">
        {content.state === 'ready'
          ? content.text
          : content.state === 'loading'
            ? '文本内容加载中...'
            : '文本内容加载失败，请双击尝试打开原文件'}
      </p>
      <button type="button" onClick={copy}>
        复制
      </button>
    </div>
  );
}

type MenuState = { message: TransferMessage; x: number; y: number } | null;

export function FileTransferMessageList(props: {
  conversation: TransferConversation | undefined;
  activeUploadMessageId: string | null;
  activeUploadHint: string | null;
  sources: MessageSources;
  onAction: (action: MessageAction, message: TransferMessage) => void;
  onPick: () => void;
}) {
  const { conversation } = props;
  const scroller = useRef<HTMLDivElement | null>(null);
  const nearBottom = useRef(true);
  const [menu, setMenu] = useState<MenuState>(null);
  const messages = useMemo(() => conversation?.messages ?? [], [conversation]);
  const shown = messages.slice(-kMaxMessages);
  const hidden = messages.length - shown.length;
  const conversationId = conversation?.id ?? '';

  useLayoutEffect(() => {
    const node = scroller.current;
    if (node !== null) {
      node.scrollTop = node.scrollHeight;
      nearBottom.current = true;
    }
  }, [conversationId]);
  useLayoutEffect(() => {
    const node = scroller.current;
    if (node !== null && nearBottom.current) {
      node.scrollTop = node.scrollHeight;
    }
  }, [messages]);
  useEffect(() => {
    const node = scroller.current;
    if (node === null || typeof ResizeObserver === 'undefined') {
      return undefined;
    }
    const observer = new ResizeObserver(() => {
      if (nearBottom.current) {
        node.scrollTop = node.scrollHeight;
      }
    });
    observer.observe(node);
    return () => observer.disconnect();
  }, []);
  useEffect(() => {
    if (menu === null) {
      return undefined;
    }
    const close = () => setMenu(null);
    window.addEventListener('click', close);
    return () => window.removeEventListener('click', close);
  }, [menu]);

  if (conversation === undefined) {
    return <div className="ft-empty">请选择左侧设备开始文件传输</div>;
  }
  if (messages.length === 0) {
    return conversation.id === kInboxConversationId ? (
      <div className="ft-empty">当前还没有接收记录</div>
    ) : (
      <div className="ft-empty">
        <button type="button" onClick={props.onPick}>
          选择文件
        </button>
        <p>当前会话还没有发送记录</p>
        <p className="files-muted">可点击上方图标选择文件，或直接拖拽到此区域快速发送给当前设备</p>
      </div>
    );
  }
  const onScroll = () => {
    const node = scroller.current;
    if (node !== null) {
      nearBottom.current = node.scrollHeight - node.scrollTop - node.clientHeight <= kNearBottomPx;
    }
  };
  const openMenu = (event: MouseEvent, message: TransferMessage) => {
    event.preventDefault();
    setMenu({ message, x: event.clientX, y: event.clientY });
  };
  const menuAction = (action: MessageAction) => {
    if (menu !== null) {
      props.onAction(action, menu.message);
    }
    setMenu(null);
  };
  return (
    <div className="ft-messages" ref={scroller} onScroll={onScroll}>
      {hidden > 0 && (
        <p className="ft-hidden-note">
          当前仅展示最近 {shown.length} 条消息，更早的 {hidden} 条暂不显示
        </p>
      )}
      {shown.map((message, index) => {
        const active = message.id === props.activeUploadMessageId;
        const hint = active ? props.activeUploadHint : null;
        const local = hasLocalFile(message);
        return (
          <Fragment key={message.id}>
            {needsTimeLine(message, shown[index - 1]) && (
              <div className="ft-time-line">{timeLineText(message.createdAt)}</div>
            )}
            <article
              className={`ft-message ft-${message.direction} ft-status-${message.status}`}
              data-message-id={message.id}
              onDoubleClick={() => props.onAction('open', message)}
              onContextMenu={(event) => openMenu(event, message)}
            >
              <header>
                <strong className="ft-message-title">
                  {message.messageKind === 'text' ? '文字消息' : message.fileName}
                </strong>
                <span className="files-muted">{messageTimeText(message.createdAt)}</span>
              </header>
              {message.sourceLabel !== undefined && (
                <p className="files-muted ft-source">{message.sourceLabel}</p>
              )}
              {message.messageKind === 'text' ? (
                <TextBody
                  message={message}
                  conversationId={conversation.id}
                  sources={props.sources}
                />
              ) : (
                <>
                  <MessagePreview
                    message={message}
                    conversationId={conversation.id}
                    sources={props.sources}
                  />
                  <p className="files-muted ft-remote">
                    {message.remotePath ?? '等待分配目标目录'}
                  </p>
                </>
              )}
              <p className="ft-status">{statusLabel(message, active, hint)}</p>
              {message.status === 'uploading' && (
                <progress className="ft-progress" max={100} value={message.progress} />
              )}
              {hint !== null && <p className="files-muted ft-hint">{hint}</p>}
              {message.error !== undefined && <p className="ft-error">{message.error}</p>}
              {message.direction === 'outgoing' && message.status === 'failed' && local && (
                <button type="button" onClick={() => props.onAction('retry', message)}>
                  重试发送
                </button>
              )}
            </article>
          </Fragment>
        );
      })}
      {menu !== null && (
        <ul
          className="ft-menu"
          role="menu"
          style={{ left: menu.x, top: menu.y }}
          onClick={(event) => event.stopPropagation()}
        >
          {(
            [
              ['open', '打开'],
              ['reveal', '在文件管理器中打开'],
              ['delete', '删除'],
            ] as const
          ).map(([action, label]) => (
            <li key={action}>
              <button
                type="button"
                role="menuitem"
                disabled={!hasLocalFile(menu.message)}
                onClick={() => menuAction(action)}
              >
                {label}
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
