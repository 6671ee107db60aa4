// A connect button of the device dialog: "连接", "连接中" while its own attempt runs, "停止"
// while the pointer is over it then; pressing it during its attempt cancels the attempt.

export function ConnectButton(props: {
  target: string;
  connectingTarget: string | null;
  hovered: boolean;
  onHover: (target: string | null) => void;
  onPress: () => void;
  label?: string;
}) {
  const running = props.connectingTarget === props.target;
  return (
    <button
      type="button"
      className={`primary tv-connect-button${running ? ' tv-connecting' : ''}`}
      aria-label={props.label}
      onMouseEnter={() => props.onHover(props.target)}
      onMouseLeave={() => props.onHover(null)}
      onClick={props.onPress}
    >
      {running && !props.hovered && <span className="tv-spinner" aria-hidden="true" />}
      {running ? (props.hovered ? '停止' : '连接中') : '连接'}
    </button>
  );
}
