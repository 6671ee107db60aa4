// The frame of the console's own dialogs: title, subtitle and close button; a click beside
// the card closes it too.

export function TvDialog(props: {
  title: string;
  subtitle: string;
  className: string;
  onClose: () => void;
  children: React.ReactNode;
}) {
  return (
    <div className="modal-backdrop" onClick={props.onClose}>
      <div
        className={`modal ${props.className}`}
        role="dialog"
        aria-label={props.title}
        onClick={(event) => event.stopPropagation()}
      >
        <header>
          <div>
            <h2>{props.title}</h2>
            <p>{props.subtitle}</p>
          </div>
          <button type="button" className="modal-close" aria-label="关闭" onClick={props.onClose}>
            ✕
          </button>
        </header>
        {props.children}
      </div>
    </div>
  );
}
