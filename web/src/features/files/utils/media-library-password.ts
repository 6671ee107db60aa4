// The media library's default password: six digits drawn once per installation and kept in
// store.json, so no two installations share a password that ships in the program.

export const kDefaultPasswordKey = 'media_default_password';

const kDigits = 6;
const kPasswordPattern = /^\d{6}$/;

export type RandomFill = (bytes: Uint8Array) => Uint8Array;

// Bytes of 250 and above are drawn again, so that every digit is equally likely.
export function drawPassword(fill: RandomFill): string {
  let digits = '';
  const bytes = new Uint8Array(kDigits * 2);
  while (digits.length < kDigits) {
    fill(bytes);
    for (const byte of bytes) {
      if (byte < 250 && digits.length < kDigits) {
        digits += String(byte % 10);
      }
    }
  }
  return digits;
}

export type PasswordStore = {
  get(key: string): Promise<unknown>;
  set(key: string, value: string): Promise<void>;
};

// The stored password, or a new one saved before it is used; an unusable stored value is
// replaced.
export async function installationPassword(
  store: PasswordStore,
  fill: RandomFill,
): Promise<string> {
  const stored = await store.get(kDefaultPasswordKey);
  if (typeof stored === 'string' && kPasswordPattern.test(stored)) {
    return stored;
  }
  const drawn = drawPassword(fill);
  await store.set(kDefaultPasswordKey, drawn);
  return drawn;
}
