// Placeholder for the screen FileBrowserWindow (route "/file-browser", Part 0.17).
// The screen itself is built by its own issue.

export function FileBrowserWindow() {
  return <main>FileBrowserWindow</main>;
}
