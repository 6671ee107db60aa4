import { fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';

import { App } from '@/app/app';

afterEach(() => {
  window.location.hash = '';
});

describe('routes', () => {
  it.each([
    ['', '镜像投屏'],
    ['#/', '镜像投屏'],
    ['#/debug-logs', '统一实时日志'],
    ['#/tv', '欢迎使用电视控制台'],
    ['#/file-browser', '在线设备'],
    ['#/phone-receiver', '接收服务未启动'],
  ])('the address fragment %j shows its screen (%s) even with no back end', (hash, text) => {
    window.location.hash = hash;
    render(<App />);
    expect(screen.getByRole('main')).toHaveTextContent(text);
  });

  it('each unbuilt view of the main window shows its own placeholder', () => {
    render(<App />);
    for (const title of ['电脑媒体库', '格式转换']) {
      fireEvent.click(screen.getByRole('button', { name: title }));
      const panel = screen.getByRole('region', { name: title });
      expect(panel).toBeVisible();
      expect(panel).toHaveTextContent(`${title}该功能尚未在此版本中提供`);
    }
    // The built views show their screens, not placeholders.
    fireEvent.click(screen.getByRole('button', { name: '文件传输' }));
    expect(screen.getByRole('region', { name: '文件传输' })).toHaveTextContent('设备会话');
    fireEvent.click(screen.getByRole('button', { name: '镜像投屏' }));
    expect(screen.getByRole('heading', { name: '镜像投屏' })).toBeVisible();
    expect(screen.getByText('准备开始镜像投屏')).toBeVisible();
  });
});
