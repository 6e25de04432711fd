// Opens report pages of kaven-report in headless Chromium with the network cut
// off (every request that is not file:, data: or blob: is refused) and prints,
// as one JSON object per page, what a test needs to judge them:
//   blocked      the refused requests
//   dialogs      the messages of dialogs the page opened (alert, confirm, prompt),
//                each dismissed
//   errors       console errors and uncaught exceptions
//   state        "ready" once the genome browser started, "failed" if it did not
//   tracks       per embedded track: its name, its feature count, whether igv
//                has the track (the one of its order), the text of its label
//                and how many pixels its canvas painted
//   figures      per <img>: its source and natural width (0: not loaded)
//   popup        the text of the popup of a click on a feature of an annotation
//                track (null: none has one)
//   clicks       per first row of each call table: the row's locus and
//                coordinates, and the browser's locus after a click on it
//   chromosome   the last chromosome's name and the locus after a search for it
//   overview     the chromosomes of the genome overview, and the locus after a
//                click on the first (after the clicks on the rows: elsewhere)
//   sections     the ids of the page's sections, in order
//   notes        the texts of the page's notes (class "note")
//   loadMs       from navigation to the browser's start
//
// usage: node check-report.mjs TOOLS_DIR CHROMIUM PAGE.html [PAGE.html ...]
//        [--screenshot FILE]   a picture of the first page (width 1200 px)
import {createRequire} from "module";
import path from "path";

const args = process.argv.slice(2);
const shotAt = args.indexOf("--screenshot");
const screenshot = shotAt >= 0 ? args.splice(shotAt, 2)[1] : null;
const [toolsDir, chromium, ...pages] = args;
const puppeteer = createRequire(path.join(path.resolve(toolsDir), "package.json"))("puppeteer-core");

const browser = await puppeteer.launch({
  executablePath: chromium,
  headless: true,
  // Root cannot use Chromium's sandbox; the pages are our own.
  args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--no-default-browser-check"],
});

async function check(file, index) {
  const page = await browser.newPage();
  await page.setViewport({width: 1200, height: 900});
  const result = {page: file, blocked: [], errors: [], dialogs: []};
  page.on("dialog", async dialog => {
    result.dialogs.push(dialog.message());
    await dialog.dismiss();
  });
  page.on("console", message => {
    if (message.type() === "error") result.errors.push(message.text());
  });
  page.on("pageerror", error => result.errors.push(String(error)));
  await page.setRequestInterception(true);
  page.on("request", request => {
    if (/^(file|data|blob):/.test(request.url())) {
      request.continue();
    } else {
      result.blocked.push(request.url());
      request.abort();
    }
  });

  const start = Date.now();
  await page.goto("file://" + path.resolve(file), {waitUntil: "load"});
  await page.waitForFunction(() => document.body.dataset.browser, {timeout: 20000});
  result.loadMs = Date.now() - start;
  result.state = await page.evaluate(() => document.body.dataset.browser);
  if (screenshot && index === 0) await page.screenshot({path: screenshot, fullPage: true});
  if (result.state === "ready") {
    result.tracks = await page.evaluate(tracksDrawn);
    result.popup = await featurePopup(page);
    result.clicks = await clickRows(page);
    result.overview = await clickOverview(page);
    // A chromosome's name, as the browser's own chromosome list searches it.
    result.chromosome = await page.evaluate(async () => {
      const browser = window.kavenReport.browser;
      const genome = JSON.parse(document.getElementById("kaven-data").textContent).genome;
      await browser.search(genome[genome.length - 1][0]);
      return {name: genome[genome.length - 1][0], after: String(browser.currentLoci())};
    });
  }
  result.figures = await page.evaluate(() => Array.from(document.images).map(
    img => ({src: img.getAttribute("src"), width: img.naturalWidth})));
  result.notes = await page.evaluate(() => Array.from(document.querySelectorAll(".note"))
    .map(note => note.textContent));
  result.sections = await page.evaluate(() => Array.from(document.querySelectorAll("section"))
    .map(section => section.id));
  await page.close();
  return result;
}

// Runs in the page: every embedded track, igv's track of that order, and the
// pixels of its canvas painted in a colour (neither transparent nor near white).
async function tracksDrawn() {
  const browser = await window.kavenReport.ready;
  const data = JSON.parse(document.getElementById("kaven-data").textContent);
  return data.tracks.map((embedded, order) => {
    const found = browser.findTracks(t => t.order === order);
    const result = {name: embedded.name, features: embedded.columns.gap.length,
                    inBrowser: found.length, painted: 0};
    if (found.length === 1) {
      const label = found[0].trackView.viewports[0].trackLabelElement;
      result.label = label ? label.textContent : null;
      const canvas = found[0].trackView.viewports[0].canvas;
      const pixels = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
      for (let i = 0; i < pixels.length; i += 4) {
        const ink = pixels[i + 3] !== 0 && Math.min(pixels[i], pixels[i + 1], pixels[i + 2]) < 230;
        if (ink) result.painted++;
      }
    }
    return result;
  });
}

// A click on the middle of the widest feature in view of the annotation
// tracks (clear of the track labels at the left), and the text of the popup
// igv.js opens for it.
async function featurePopup(page) {
  const target = await page.evaluateHandle(() => {
    const browser = window.kavenReport.browser;
    const frame = browser.referenceFrameList[0];
    const data = JSON.parse(document.getElementById("kaven-data").textContent);
    let widest = null;
    data.tracks.forEach((track, order) => {
      if (track.kind !== "annotation") return;
      const c = track.columns;
      let i = 0;
      for (const [chrom, count] of c.chr) {
        let end = 0;
        for (const last = i + count; i < last; i++) {
          const start = end + c.gap[i];
          end = start + c.width[i];
          if (track.chroms[chrom] === frame.chr && (!widest || c.width[i] > widest.width)) {
            widest = {order: order, width: c.width[i], middle: (start + end) / 2};
          }
        }
      }
    });
    if (!widest) return null;
    const viewport = browser.findTracks(t => t.order === widest.order)[0].trackView.viewports[0];
    viewport.viewportElement.scrollIntoView({block: "center"});
    return {element: viewport.viewportElement, x: (widest.middle - frame.start) / frame.bpPerPixel};
  });
  if (await target.evaluate(t => t === null)) return null;
  const element = await target.evaluateHandle(t => t.element);
  const box = await element.boundingBox();
  await page.mouse.click(box.x + await target.evaluate(t => t.x), box.y + box.height / 2);
  const popup = await page.waitForFunction(element => {
    const shown = Array.from(element.getRootNode().querySelectorAll(".igv-ui-popover"))
      .find(p => p.style.display !== "none");
    return shown && shown.textContent;
  }, {timeout: 5000}, element);
  return popup.jsonValue();
}

async function clickRows(page) {
  const clicks = [];
  for (const kind of ["boundary", "compartment"]) {
    const selector = `table.calls[data-kind="${kind}"] tr[data-locus]`;
    if (!(await page.$(selector))) continue;
    const row = await page.$eval(selector, tr => ({locus: tr.dataset.locus, chrom: tr.dataset.chrom,
                                                   start: +tr.dataset.start, end: +tr.dataset.end}));
    const locus = () => String(window.kavenReport.browser.currentLoci());
    const before = await page.evaluate(locus);
    await page.click(selector);
    await page.waitForFunction(previous => String(window.kavenReport.browser.currentLoci()) !== previous,
                               {timeout: 5000}, before);
    row.after = await page.evaluate(locus);
    row.kind = kind;
    clicks.push(row);
  }
  return clicks;
}

async function clickOverview(page) {
  const selector = "svg.overview g.chrom";
  const chromosomes = await page.$$eval(selector, gs => gs.map(g => g.dataset.chrom));
  if (chromosomes.length === 0) return {chromosomes: chromosomes, after: null};
  const locus = () => String(window.kavenReport.browser.currentLoci());
  const before = await page.evaluate(locus);
  await page.click(`${selector} rect.chrom-body`);  // scrolled into view, clicked in its middle
  await page.waitForFunction(previous => String(window.kavenReport.browser.currentLoci()) !== previous,
                             {timeout: 5000}, before).catch(() => {});
  return {chromosomes: chromosomes, after: await page.evaluate(locus)};
}

try {
  const results = [];
  for (const [index, file] of pages.entries()) results.push(await check(file, index));
  console.log(JSON.stringify(results));
} finally {
  await browser.close();
}
