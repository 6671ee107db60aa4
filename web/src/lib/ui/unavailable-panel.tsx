// Stands in for a screen whose subsystem this build does not contain yet: the screen's title
// and a plain sentence, in the user's language.

export const kUnavailableText = '该功能尚未在此版本中提供';

export function UnavailablePanel({ title }: { title: string }) {
  return (
    <section className="unavailable-panel" aria-label={title}>
      <h2>{title}</h2>
      <p>{kUnavailableText}</p>
    </section>
  );
}

// A whole window of such a screen (the routes of the auxiliary windows).
export function UnavailableWindow({ title }: { title: string }) {
  return (
    <main className="unavailable-window">
      <UnavailablePanel title={title} />
    </main>
  );
}
