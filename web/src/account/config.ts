// Build-time settings of the account service (CMake cache → Vite `define`).
declare const __ACCOUNT_ENDPOINT__: string;
declare const __ACCOUNT_PUBLISHABLE_KEY__: string;
declare const __CLAIM_PAGE_ADDRESS__: string;

export const ACCOUNT_ENDPOINT: string = __ACCOUNT_ENDPOINT__;
export const ACCOUNT_PUBLISHABLE_KEY: string = __ACCOUNT_PUBLISHABLE_KEY__;
export const CLAIM_PAGE_ADDRESS: string = __CLAIM_PAGE_ADDRESS__;

// Where the client keeps the sign-in in the page's persistent local storage.
export const SESSION_STORAGE_KEY = "tavelune-account";
// Longest wait for any account request; a service that hangs then counts as failed.
export const REQUEST_TIMEOUT_MS = 15_000;
// Ticket requests give up sooner, so a hung service turns into a hint well before the next code is due.
export const TICKET_TIMEOUT_MS = 10_000;
