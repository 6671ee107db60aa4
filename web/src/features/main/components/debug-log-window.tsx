// Placeholder for the screen DebugLogWindow (route "/debug-logs", Part 3.112).
// The screen itself is built by its own issue.

export function DebugLogWindow() {
  return <main>DebugLogWindow</main>;
}
