// The login QR code's payload, read by the phone app: "tvl2|<ticket id>[|<device id>]".
export const PAYLOAD_PREFIX = "tvl2|";

export function loginPayload(ticketId: string, deviceId: unknown): string {
  const device = typeof deviceId === "string" && deviceId !== "" ? `|${deviceId}` : "";
  return PAYLOAD_PREFIX + ticketId + device;
}
