// Reads a .hic contact map for kaven-prepare, through the hic-straw package
// (tools/package.json; installed by scripts/install-deps.sh).
//
//   node hic_dump.mjs meta FILE
//     one line of JSON: version, genome, chromosomes [{name, size}] (without
//     the whole-genome entry "All"), resolutions (bp), normalizations (the
//     types the file has, NONE first) and vectors [[type, chromosome, bp]]
//   node hic_dump.mjs records FILE CHROMOSOME BP NORMALIZATION
//     the contacts of one chromosome with itself at one resolution, a line
//     "bin1<TAB>bin2<TAB>value" each (0-based bins, value "nan" where the
//     normalization vector has no usable factor), streamed block by block
//
// Errors: one line on standard error, exit status 1.

import fs from "fs";
import NodeLocalFile from "hic-straw/src/io/nodeLocalFile.mjs";
import Straw from "hic-straw/dist/hic-straw.esm.js";

// hic-straw reports some conditions with console.log; standard output carries records.
console.log = (...args) => console.error(...args);

class DumpError extends Error {}

// The file as hic-straw reads it, but a read never goes past the end: hic-straw
// reads ahead of what it needs and takes a short answer as the end of a list,
// while its local file would pad a short read with zeros, so that a truncated
// normalization vector or block gave values read from nothing. A read that
// ends past the file, and then fails, is the error named.
class BoundedFile {
  constructor(path) {
    this.file = new NodeLocalFile({path});
    this.size = fs.statSync(path).size;
    this.cut = null;
  }

  async read(position, length) {
    if (!Number.isSafeInteger(position) || position < 0 || !(length >= 0)) {
      throw new DumpError(`damaged: it points to ${length} bytes at byte ${position}`);
    }
    if (position + length > this.size) this.cut = {position, length};
    return this.file.read(position, Math.max(0, Math.min(length, this.size - position)));
  }

  // What went wrong, when a read that went past the end came before the failure.
  explain(error) {
    if (!this.cut || error instanceof DumpError) return error;
    const {position, length} = this.cut;
    return new DumpError(`truncated or damaged: it points to ${length} bytes at byte ` +
                         `${position}, past its end at byte ${this.size}`);
  }
}

let file = null;

function openFile(path) {
  file = new BoundedFile(path);
  return new Straw({file}).hicFile;
}

async function meta(hic) {
  await hic.init();
  const normalizations = await hic.getNormalizationOptions();
  const chromosomes = hic.chromosomes
    .filter((c) => c.name.toLowerCase() !== "all")
    .map((c) => ({name: c.name, size: Number(c.size)}));
  const vectors = Object.keys(hic.normVectorIndex || {})
    .map((key) => key.split("_"))
    .filter((parts) => parts.length >= 4 && parts[parts.length - 2] === "BP")
    .map((parts) => {
      const binSize = Number(parts.pop()), unit = parts.pop(), chrIdx = Number(parts.pop());
      return [parts.join("_"), hic.chromosomes[chrIdx].name, binSize];
    });
  return {version: hic.version, genome: hic.genomeId, chromosomes,
          resolutions: hic.bpResolutions, normalizations, vectors};
}

function write(text) {
  return new Promise((resolve) => {
    if (process.stdout.write(text)) resolve();
    else process.stdout.once("drain", resolve);
  });
}

async function records(hic, chromosome, binSize, normalization) {
  await hic.init();
  const index = hic.chromosomeIndexMap[chromosome];
  if (index === undefined) throw new DumpError(`no chromosome '${chromosome}'`);
  if (!hic.bpResolutions.includes(binSize)) throw new DumpError(`no resolution of ${binSize} bp`);
  const matrix = await hic.getMatrix(index, index);
  const zoom = matrix && matrix.getZoomData(binSize, "BP");
  if (!zoom) return;  // no contacts on this chromosome at this resolution
  let factors = null;
  if (normalization !== "NONE") {
    if (!(await hic.hasNormalizationVector(normalization, index, "BP", binSize)))
      throw new DumpError(`no ${normalization} vector for ${chromosome} at ${binSize} bp`);
    const vector = await hic.getNormalizationVector(normalization, index, "BP", binSize);
    factors = await vector.getValues(0, vector.nValues);
  }
  const numbers = Object.keys(zoom.blockIndex.blockIndex).map(Number).sort((a, b) => a - b);
  for (const number of numbers) {
    const block = await hic.readBlock(number, zoom);
    if (!block) continue;
    const lines = block.records.map((r) => {
      let value = r.counts;
      if (factors) value /= factors[r.bin1] * factors[r.bin2];
      return `${r.bin1}\t${r.bin2}\t${Number.isFinite(value) ? value : "nan"}\n`;
    });
    await write(lines.join(""));
  }
}

async function main(args) {
  const [command, path, ...rest] = args;
  const hic = openFile(path);
  if (command === "meta" && rest.length === 0) {
    await write(JSON.stringify(await meta(hic)) + "\n");
  } else if (command === "records" && rest.length === 3) {
    const [chromosome, binSize, normalization] = rest;
    await records(hic, chromosome, Number(binSize), normalization);
  } else {
    throw new DumpError("usage: hic_dump.mjs meta FILE | records FILE CHROMOSOME BP NORMALIZATION");
  }
}

main(process.argv.slice(2)).catch((error) => {
  const e = file ? file.explain(error) : error;
  const message = e instanceof DumpError ? e.message
    : `${(e && e.message) || e} (a damaged or truncated file?)`;
  process.stderr.write(`${message}\n`);
  process.exit(1);
});
