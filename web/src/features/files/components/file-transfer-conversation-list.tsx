// The devices and conversations of the file-transfer screen: search, scan, the manual-add
// dialog and the saved devices' delete button.

import { useState } from 'react';

import { getLocalIp } from '@/features/files/api/get-local-ip';
import {
  deviceKind,
  kSharePort,
  type DeviceEntry,
} from '@/features/files/utils/file-transfer-model';

export type ManualDeviceInput = {
  name: string;
  ip: string;
  type: 'tv' | 'pc';
  port: string;
  username: string;
  password: string;
};

export function isMediaLibrary(device: { serviceRole?: string; port: number }): boolean {
  return (
    device.serviceRole === 'share' ||
    (device.port === kSharePort && device.serviceRole !== 'file_transfer')
  );
}

export function kindLabel(device: DeviceEntry): string {
  if (device.isInbox === true) {
    return '收件箱';
  }
  if (deviceKind(device) === 'pc') {
    switch (device.platform) {
      case 'windows':
        return 'Windows';
      case 'mac':
        return 'Mac';
      case 'linux':
        return 'Linux';
      default:
        return '电脑';
    }
  }
  return device.type;
}

export function addressLine(
  device:
    | DeviceEntry
    | { isInbox?: boolean; ip: string; port: number; type: string; serviceRole?: string },
  panel = false,
): string {
  if (device.isInbox === true) {
    if (device.ip === '') {
      return '局域网地址获取中';
    }
    return device.port > 0 ? `${device.ip}:${device.port}` : `${device.ip} · 接收服务启动中`;
  }
  if (deviceKind(device) === 'pc' && !(device.port > 0)) {
    return panel ? `${device.ip} · 连接时自动发现端口` : `${device.ip} · 自动发现端口`;
  }
  return `${device.ip}:${device.port}`;
}

function ManualAddDialog(props: {
  initialIp: string;
  onCancel: () => void;
  onSubmit: (input: ManualDeviceInput) => void;
}) {
  const [input, setInput] = useState<ManualDeviceInput>({
    name: '',
    ip: props.initialIp,
    type: 'tv',
    port: '5990',
    username: '',
    password: '',
  });
  const set = (key: keyof ManualDeviceInput) => (value: string) =>
    setInput((current) => ({ ...current, [key]: value }));
  const blocked = input.ip.trim() === '' || (input.type === 'tv' && input.port.trim() === '');
  return (
    <div className="modal-backdrop">
      <div className="modal ft-manual" role="dialog" aria-label="手动添加设备">
        <header>
          <h2>手动添加设备</h2>
          <p className="files-muted">添加后会一直保留，直到你主动删除</p>
        </header>
        <label>
          设备名称
          <input
            value={input.name}
            placeholder="可选，不填则默认使用 IP"
            onChange={(event) => set('name')(event.target.value)}
          />
        </label>
        <label>
          设备类型
          <select
            value={input.type}
            onChange={(event) => set('type')(event.target.value as 'tv' | 'pc')}
          >
            <option value="tv">TV</option>
            <option value="pc">电脑</option>
          </select>
        </label>
        <label>
          IP 地址
          <input value={input.ip} onChange={(event) => set('ip')(event.target.value)} />
        </label>
        {input.type === 'tv' && (
          <label>
            端口
            <input value={input.port} onChange={(event) => set('port')(event.target.value)} />
          </label>
        )}
        <label>
          用户名
          <input
            value={input.username}
            placeholder="选填"
            onChange={(event) => set('username')(event.target.value)}
          />
        </label>
        <label>
          密码
          <input
            type="password"
            value={input.password}
            placeholder="选填"
            onChange={(event) => set('password')(event.target.value)}
          />
        </label>
        <footer>
          <button type="button" onClick={props.onCancel}>
            取消
          </button>
          <button type="button" disabled={blocked} onClick={() => props.onSubmit(input)}>
            添加设备
          </button>
        </footer>
      </div>
    </div>
  );
}

// "192.168.1." from "192.168.1.20"; empty when the address has fewer parts.
export function manualIpPrefixOf(ip: string): string {
  const parts = ip.split('.');
  return parts.length === 4 ? `${parts.slice(0, 3).join('.')}.` : '';
}

export function FileTransferConversationList(props: {
  devices: DeviceEntry[];
  selectedConversationId: string;
  searchQuery: string;
  scanning: boolean;
  onSearchQuery: (query: string) => void;
  onScan: () => void;
  onSelect: (conversationId: string) => void;
  onManualAdd: (input: ManualDeviceInput) => Promise<boolean>;
  onRemove: (conversationId: string) => void;
}) {
  const [dialogIp, setDialogIp] = useState<string | null>(null);
  const openDialog = () => {
    getLocalIp()
      .then((ip) => setDialogIp(manualIpPrefixOf(ip)))
      .catch(() => setDialogIp(''));
  };
  const submit = (input: ManualDeviceInput) => {
    void props.onManualAdd(input).then((done) => {
      if (done) {
        setDialogIp(null);
      }
    });
  };
  return (
    <aside className="ft-conversations" aria-label="设备会话">
      <header>
        <h2>设备会话</h2>
        <p className="files-muted">选择设备后可直接发送文件</p>
        <div className="files-toolbar">
          <button type="button" onClick={openDialog}>
            手动添加
          </button>
          <button type="button" disabled={props.scanning} onClick={props.onScan}>
            {props.scanning ? '扫描中' : '扫描设备'}
          </button>
        </div>
        <input
          type="search"
          value={props.searchQuery}
          placeholder="搜索设备名称或 IP"
          onChange={(event) => props.onSearchQuery(event.target.value)}
        />
      </header>
      {props.devices.length === 0 ? (
        <p className="files-muted">暂无设备，先点击“扫描设备”</p>
      ) : (
        <>
          <p className="ft-list-head">
            设备列表 <span className="files-muted">确保电视端Velmora投屏已打开</span>
          </p>
          <ul className="ft-device-entries">
            {props.devices.map((device) => {
              const pc = deviceKind(device) === 'pc' && device.isInbox !== true;
              const library = pc && isMediaLibrary(device);
              const inboxRole = pc && !library && device.serviceRole === 'file_transfer';
              return (
                <li key={device.conversationId}>
                  <button
                    type="button"
                    className={`ft-device${device.conversationId === props.selectedConversationId ? ' ft-selected' : ''}`}
                    aria-pressed={device.conversationId === props.selectedConversationId}
                    data-conversation-id={device.conversationId}
                    onClick={() => props.onSelect(device.conversationId)}
                  >
                    <span className="ft-device-name">
                      <strong
                        title={
                          device.isInbox === true
                            ? '局域网内多个Velmora电脑端之间，可互相发送文件和文字消息。可在设置中关闭接收文件传输。'
                            : undefined
                        }
                      >
                        {device.name}
                      </strong>
                      {device.isSaved === true && <span className="ft-tag">已保存</span>}
                      {library && (
                        <span
                          className="ft-tag"
                          title="可发送到局域网内其它Velmora电脑的媒体库共享目录中。"
                        >
                          媒体库
                        </span>
                      )}
                      {inboxRole && (
                        <span
                          className="ft-tag"
                          title="可直接发送文件和文字消息到局域网内其它Velmora电脑上。"
                        >
                          文件传输
                        </span>
                      )}
                      <span className="ft-kind">{kindLabel(device)}</span>
                    </span>
                    <span className="files-muted ft-address">{addressLine(device)}</span>
                    <span className="files-muted ft-last">
                      {device.lastMessage ??
                        (device.isInbox === true ? '还没有接收记录' : '还没有发送记录')}
                    </span>
                  </button>
                  {device.isSaved === true && (
                    <button
                      type="button"
                      className="ft-remove"
                      onClick={() => props.onRemove(device.conversationId)}
                    >
                      删除设备
                    </button>
                  )}
                </li>
              );
            })}
          </ul>
        </>
      )}
      {dialogIp !== null && (
        <ManualAddDialog
          initialIp={dialogIp}
          onCancel={() => setDialogIp(null)}
          onSubmit={submit}
        />
      )}
    </aside>
  );
}
