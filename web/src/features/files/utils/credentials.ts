// HTTP Basic credentials: the user name and password are UTF-8 before Base64 (btoa alone
// refuses anything outside Latin-1, such as a user named 用户).

export function basicAuthorization(username: string, password: string): string {
  const bytes = new TextEncoder().encode(`${username}:${password}`);
  let binary = '';
  for (const byte of bytes) {
    binary += String.fromCharCode(byte);
  }
  return `Basic ${btoa(binary)}`;
}
