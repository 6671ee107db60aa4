// Placeholder for the screen DebugLogWindow (route "/debug-logs").
// The screen itself is built by its own issue.

export function DebugLogWindow() {
  return <main>DebugLogWindow</main>;
}
