// Placeholder for the screen TVConsole (route "/tv", Part 0.16).
// The screen itself is built by its own issue.

export function TVConsole() {
  return <main>TVConsole</main>;
}
