// `npx vitest` from the top folder runs the panel's tests, as `npm run test:web` does: the
// node:test files under tests/ start apps and consoles that vitest would never stop.
export { default } from "./web/vite.config";
