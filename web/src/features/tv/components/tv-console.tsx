// Placeholder for the screen TVConsole (route "/tv").
// The screen itself is built by its own issue.

export function TVConsole() {
  return <main>TVConsole</main>;
}
