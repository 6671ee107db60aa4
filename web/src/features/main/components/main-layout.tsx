// Placeholder for the screen MainLayout (route "/", Part 3.105).
// The screen itself is built by its own issue.

export function MainLayout() {
  return <main>MainLayout</main>;
}
