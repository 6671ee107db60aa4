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

  it('each view of the main window shows its own screen', () => {
    render(<App />);
    fireEvent.click(screen.getByRole('button', { name: '电脑媒体库' }));
    expect(screen.getByRole('heading', { name: '电脑媒体库' })).toBeVisible();
    fireEvent.click(screen.getByRole('button', { name: '格式转换' }));
    expect(screen.getByRole('heading', { name: '视频转码' })).toBeVisible();
    fireEvent.click(screen.getByRole('button', { name: '文件传输' }));
    expect(screen.getByRole('region', { name: '文件传输' })).toHaveTextContent('设备会话');
    fireEvent.click(screen.getByRole('button', { name: '镜像投屏' }));
    expect(screen.getByRole('heading', { name: '镜像投屏' })).toBeVisible();
    expect(screen.getByText('准备开始镜像投屏')).toBeVisible();
  });
});
