// What the console shows while no television is connected.

import { TutorialLink } from '@/features/tv/components/tutorial-link';

export function WelcomeView({ onConnect }: { onConnect: () => void }) {
  return (
    <div className="tv-welcome">
      <h2>欢迎使用电视控制台</h2>
      <p className="tv-muted">
        通过ADB连接电视设备，即可远程管理应用、录制屏幕，享受完整的电视控制体验
      </p>
      <button type="button" className="primary" onClick={onConnect}>
        立即连接设备
      </button>
      <TutorialLink text="如何开启ADB调试? 查看详细教程" />
    </div>
  );
}
