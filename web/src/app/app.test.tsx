import { fireEvent, render, screen, within } from '@testing-library/react';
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
  ])('the address fragment %j shows its screen (%s) even with no back end', (hash, text) => {
    window.location.hash = hash;
    render(<App />);
    expect(screen.getByRole('main')).toHaveTextContent(text);
  });

  // Screens still to come say so in Chinese under their own title, never a component name.
  it.each([
    ['#/tv', '电视控制台'],
    ['#/file-browser', '文件管理'],
    ['#/phone-receiver', '手机投屏到电脑'],
  ])('the window of %j shows the placeholder of %s', (hash, title) => {
    window.location.hash = hash;
    render(<App />);
    const panel = within(screen.getByRole('main')).getByRole('region', { name: title });
    expect(within(panel).getByRole('heading')).toHaveTextContent(title);
    expect(panel).toHaveTextContent('该功能尚未在此版本中提供');
    expect(screen.getByRole('main')).not.toHaveTextContent(/[A-Za-z]{4,}/);
  });

  it('each unbuilt view of the main window shows its own placeholder', () => {
    render(<App />);
    for (const title of ['镜像投屏', '文件传输', '电脑媒体库', '格式转换']) {
      fireEvent.click(screen.getByRole('button', { name: title }));
      const panel = screen.getByRole('region', { name: title });
      expect(panel).toBeVisible();
      expect(panel).toHaveTextContent(`${title}该功能尚未在此版本中提供`);
    }
  });
});
