// Stands in for a screen whose subsystem this build does not contain yet.

export function UnavailablePanel({ title }: { title: string }) {
  return (
    <section className="unavailable-panel" aria-label={title}>
      <h2>{title}</h2>
      <p>not available in this build</p>
    </section>
  );
}
