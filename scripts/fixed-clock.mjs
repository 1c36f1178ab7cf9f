// Loaded into the MCP bundle packer (node --import) so that `new Date()` reads
// SOURCE_DATE_EPOCH: the packer stamps every entry of the bundle with the time
// of packing, not with the files' own times, and in local time (run it with TZ=UTC).
const epoch = Number(process.env.SOURCE_DATE_EPOCH);
if (!Number.isSafeInteger(epoch) || epoch < 315532800) {
  // A zip entry cannot hold a time before 1980.
  throw new Error(`fixed-clock: SOURCE_DATE_EPOCH must be whole seconds from 1980 on, not "${process.env.SOURCE_DATE_EPOCH}"`);
}
const fixed = epoch * 1000;
const SystemDate = Date;
globalThis.Date = class extends SystemDate {
  constructor(...args) {
    super(...(args.length ? args : [fixed]));
  }
};
