// Placeholder for the screen FileBrowserWindow (route "/file-browser").
// The screen itself is built by its own issue.

export function FileBrowserWindow() {
  return <main>FileBrowserWindow</main>;
}
