// Placeholder for the screen MainLayout (route "/").
// The screen itself is built by its own issue.

export function MainLayout() {
  return <main>MainLayout</main>;
}
