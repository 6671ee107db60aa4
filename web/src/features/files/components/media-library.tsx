// The main window's media library: shares a folder of this computer over WebDAV, with the
// adapter whose address is advertised, the service address as text and QR code, and a status
// kept in step with starts and stops made elsewhere (tray, automatic start).

import '@/features/files/components/media-library.css';

import { useEffect, useState } from 'react';

import { checkMediaServerStatus } from '@/features/files/api/check-media-server-status';
import { openFileExternally } from '@/features/files/api/open-file-externally';
import { pickFolder } from '@/features/files/api/pick-paths';
import { startMediaServer } from '@/features/files/api/start-media-server';
import { stopMediaServer } from '@/features/files/api/stop-media-server';
import { MediaLibraryQr } from '@/features/files/components/media-library-qr';
import {
  chooseAdapter,
  formFromStatus,
  kDefaultPort,
  kDefaultUser,
  kEmptyStats,
  kLastAdapterKey,
  kLastMediaPathKey,
  serviceAddress,
  sortAdapters,
  startRequest,
  type MediaAdapter,
  type MediaForm,
} from '@/features/files/utils/media-library';
import { installationPassword } from '@/features/files/utils/media-library-password';
import { listen } from '@/lib/bridge';
import { copyText } from '@/lib/clipboard';
import { getLocalIpForTarget, getNetworkAdapters } from '@/lib/network-identity';
import { storeGet, storeSave, storeSet } from '@/lib/shell';
import { toast } from '@/lib/ui/notify';

const kStatusPollMs = 5000;
const kCopiedMs = 2000;

const kInitialForm: MediaForm = {
  running: false,
  path: '',
  portText: kDefaultPort,
  authOn: false,
  username: kDefaultUser,
  password: '',
  stats: kEmptyStats,
};

const kAdapterKinds: Record<string, string> = { ethernet: '有线', wifi: 'Wi-Fi', virtual: '虚拟' };

async function saveSetting(key: string, value: string): Promise<void> {
  await storeSet(key, value);
  await storeSave();
}

const passwordStore = {
  get: (key: string) => storeGet<unknown>(key),
  set: saveSetting,
};

const fillRandom = (bytes: Uint8Array) => crypto.getRandomValues(bytes);

export function MediaLibrary() {
  const [form, setForm] = useState<MediaForm>(kInitialForm);
  const [localIp, setLocalIp] = useState('127.0.0.1');
  const [adapters, setAdapters] = useState<MediaAdapter[]>([]);
  const [selectedId, setSelectedId] = useState('');
  const [passwordVisible, setPasswordVisible] = useState(false);
  const [copied, setCopied] = useState(false);
  const [busy, setBusy] = useState(false);

  const selected = adapters.find((adapter) => adapter.id === selectedId);
  const address = serviceAddress(selected?.ip ?? localIp, form.portText);

  useEffect(() => {
    let live = true;
    const checkStatus = async () => {
      try {
        const status = await checkMediaServerStatus();
        if (!live) {
          return;
        }
        setForm((current) => formFromStatus(current, status));
        if (status === null) {
          const saved = await storeGet<string>(kLastMediaPathKey);
          if (live && typeof saved === 'string' && saved !== '') {
            setForm((current) =>
              !current.running && current.path === '' ? { ...current, path: saved } : current,
            );
          }
        }
      } catch (error) {
        console.error('check_media_server_status failed:', String(error));
      }
    };
    void (async () => {
      try {
        const password = await installationPassword(passwordStore, fillRandom);
        if (live) {
          setForm((current) => (current.password === '' ? { ...current, password } : current));
        }
      } catch (error) {
        console.error('default media password failed:', String(error));
      }
    })();
    void (async () => {
      let ip = '127.0.0.1';
      try {
        ip = await getLocalIpForTarget(null);
        if (live) {
          setLocalIp(ip);
        }
      } catch (error) {
        console.error('get_local_ip_for_target failed:', String(error));
      }
      try {
        const sorted = sortAdapters(await getNetworkAdapters());
        const saved = await storeGet<string>(kLastAdapterKey);
        if (!live || sorted.length === 0) {
          return;
        }
        const choice = chooseAdapter(sorted, saved, ip);
        setAdapters(sorted);
        setSelectedId(choice.selectedId);
        setLocalIp(choice.localIp);
      } catch (error) {
        console.error('get_network_adapters failed:', String(error));
      }
    })();
    const unlisten = listen('media-server-status', () => void checkStatus());
    void checkStatus();
    const timer = window.setInterval(() => void checkStatus(), kStatusPollMs);
    return () => {
      live = false;
      unlisten();
      window.clearInterval(timer);
    };
  }, []);

  const update = (change: Partial<MediaForm>) => setForm((current) => ({ ...current, ...change }));

  const chooseCard = (adapter: MediaAdapter) => {
    setSelectedId(adapter.id);
    setLocalIp(adapter.ip);
    saveSetting(kLastAdapterKey, adapter.id).catch((error: unknown) =>
      console.error('saving the adapter failed:', String(error)),
    );
  };

  const toggleServer = async () => {
    if (busy) {
      return;
    }
    if (form.running) {
      setBusy(true);
      try {
        await stopMediaServer();
        update({ running: false });
        toast('success', '媒体服务已停止');
      } catch (error) {
        toast('error', `停止服务失败: ${String(error)}`);
      } finally {
        setBusy(false);
      }
      return;
    }
    const request = startRequest(form);
    if (request === null) {
      toast('warning', '请先选择媒体文件夹');
      return;
    }
    setBusy(true);
    try {
      const stats = await startMediaServer(request);
      update({ running: true, stats });
    } catch (error) {
      toast('error', `启动服务失败: ${String(error)}`);
    } finally {
      setBusy(false);
    }
  };

  const chooseFolder = async () => {
    try {
      const folder = await pickFolder('选择媒体文件夹', form.path);
      if (typeof folder === 'string' && folder !== '') {
        update({ path: folder });
        await saveSetting(kLastMediaPathKey, folder);
      }
    } catch (error) {
      console.error('folder picker failed:', String(error));
    }
  };

  const openFolder = async () => {
    if (form.path === '') {
      toast('warning', '请先选择文件夹');
      return;
    }
    try {
      await openFileExternally(form.path);
    } catch (error) {
      toast('error', `打开文件夹失败: ${String(error)}`);
    }
  };

  const copyAddress = async () => {
    try {
      await copyText(address);
      setCopied(true);
      window.setTimeout(() => setCopied(false), kCopiedMs);
      toast('success', '地址已复制');
    } catch (error) {
      console.error('copying the address failed:', String(error));
    }
  };

  const maskedPassword = passwordVisible ? form.password : '•'.repeat(form.password.length);

  return (
    <div className="media-library">
      <header className="media-header">
        <h1>电脑媒体库</h1>
        <p className="media-muted">
          将您的电脑变成媒体服务器，供大屏设备播放或其它局域网内设备访问
        </p>
        <details className="media-note">
          <summary>关于媒体服务</summary>
          <p>
            媒体服务基于 WebDAV
            标准协议，大屏设备、手机和其它电脑可以通过服务地址直接浏览和播放共享文件夹中的媒体。
          </p>
        </details>
      </header>

      <div className="media-grid">
        <div className="media-column">
          <section className="media-card" aria-label="媒体服务状态">
            <h2>媒体服务状态</h2>
            <div className="media-status-row">
              <span className={form.running ? 'media-dot media-dot-on' : 'media-dot'} />
              <strong>{form.running ? '服务运行中' : '服务已停止'}</strong>
              <button
                type="button"
                className={form.running ? 'danger' : 'primary'}
                disabled={busy}
                onClick={() => void toggleServer()}
              >
                {form.running ? '停止服务' : '启动服务'}
              </button>
            </div>
            {form.running && (
              <div className="media-running">
                <strong>服务正在运行</strong>
                <p className="media-muted">大屏设备现在可以通过连接地址访问您的媒体库</p>
              </div>
            )}
          </section>

          <section className="media-card" aria-label="媒体目录设置">
            <h2>媒体目录设置</h2>
            <label className="media-field">
              <span>媒体文件夹路径</span>
              <div className="media-inline">
                <input
                  type="text"
                  value={form.path}
                  placeholder="选择媒体文件夹"
                  disabled={form.running}
                  onChange={(event) => update({ path: event.target.value })}
                />
                <button type="button" disabled={form.running} onClick={() => void chooseFolder()}>
                  选择
                </button>
                {form.path !== '' && (
                  <button type="button" onClick={() => void openFolder()}>
                    在文件管理器中打开
                  </button>
                )}
              </div>
              <small className="media-muted">
                选择包含您的视频、音乐、图片等媒体文件的文件夹，此文件夹将在局域网内共享
              </small>
            </label>
            <label className="media-field">
              <span>服务端口</span>
              <input
                type="text"
                inputMode="numeric"
                value={form.portText}
                placeholder="8296"
                disabled={form.running}
                onChange={(event) => update({ portText: event.target.value })}
              />
              <small className="media-muted">建议使用8296或其他未被占用的端口</small>
            </label>
            <label className="media-switch">
              <input
                type="checkbox"
                role="switch"
                checked={form.authOn}
                disabled={form.running}
                onChange={(event) => update({ authOn: event.target.checked })}
              />
              <span>启用密码认证</span>
            </label>
            {form.authOn && (
              <div className="media-auth-fields">
                <label className="media-field">
                  <span>用户名</span>
                  <input
                    type="text"
                    value={form.username}
                    disabled={form.running}
                    onChange={(event) => update({ username: event.target.value })}
                  />
                </label>
                <label className="media-field">
                  <span>密码</span>
                  <div className="media-inline">
                    <input
                      type={passwordVisible ? 'text' : 'password'}
                      value={form.password}
                      disabled={form.running}
                      onChange={(event) => update({ password: event.target.value })}
                    />
                    <button type="button" onClick={() => setPasswordVisible((shown) => !shown)}>
                      {passwordVisible ? '隐藏' : '显示'}
                    </button>
                  </div>
                </label>
              </div>
            )}
          </section>
        </div>

        <div className="media-column">
          <section className="media-card" aria-label="服务地址">
            <h2>服务地址</h2>
            <button
              type="button"
              className="media-address"
              title="点击复制"
              onClick={() => void copyAddress()}
            >
              {address}
            </button>
            {copied && <span className="media-copied">已复制到剪贴板</span>}
            {form.authOn && (
              <div className="media-auth-info">
                <strong>需要认证</strong>
                <span>用户名: {form.username}</span>
                <span>密码: {maskedPassword}</span>
              </div>
            )}
          </section>

          <section className="media-card" aria-label="扫码观看">
            <h2>扫码观看</h2>
            <div className="media-qr-box">
              {form.running ? (
                <MediaLibraryQr text={address} />
              ) : (
                <span className="media-qr-placeholder" aria-hidden="true">
                  ▦
                </span>
              )}
            </div>
            <p className="media-muted">
              使用手机或电脑浏览器、Velmora手机客户端、Velmora小程序扫码观看
            </p>
          </section>

          <section className="media-card" aria-label="网卡选择">
            <h2>网卡选择</h2>
            <ul className="media-adapters">
              {adapters.map((adapter) => (
                <li key={adapter.id}>
                  <button
                    type="button"
                    className={
                      adapter.id === selectedId ? 'media-adapter media-adapter-on' : 'media-adapter'
                    }
                    aria-pressed={adapter.id === selectedId}
                    onClick={() => chooseCard(adapter)}
                  >
                    <span className="media-adapter-kind">
                      {kAdapterKinds[adapter.type] ?? '其他'}
                    </span>
                    <span className="media-adapter-name">{adapter.name}</span>
                    {adapter.id === selectedId && <span className="badge badge-green">使用中</span>}
                    <span className="media-adapter-ip">
                      {adapter.ip}
                      {adapter.speed ? ` • ${adapter.speed}` : ''}
                    </span>
                  </button>
                </li>
              ))}
            </ul>
            <p className="media-muted">建议优先选择与大屏设备在同一网络的网卡</p>
          </section>
        </div>
      </div>
    </div>
  );
}
