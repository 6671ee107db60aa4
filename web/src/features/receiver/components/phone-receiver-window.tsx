// Placeholder for the screen PhoneReceiverWindow (route "/phone-receiver").
// The screen itself is built by its own issue.

export function PhoneReceiverWindow() {
  return <main>PhoneReceiverWindow</main>;
}
