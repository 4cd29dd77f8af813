# Renders one PDF page to PNG; with -Baseline it also compares both
# pictures, pixel by pixel.
param(
  [string]$Pdf,
  [string]$Png,
  [int]$Width,
  [int]$PageIndex = 0,
  [string]$Baseline = '',
  [string]$Diff = ''
)
$ErrorActionPreference = 'Stop'

Add-Type -AssemblyName System.Runtime.WindowsRuntime
Add-Type -AssemblyName System.Drawing
$adapters = [System.WindowsRuntimeSystemExtensions].GetMethods() |
  Where-Object { $_.Name -eq 'AsTask' -and $_.GetParameters().Count -eq 1 }
$opAdapter = @($adapters | Where-Object { $_.GetParameters()[0].ParameterType.Name -eq 'IAsyncOperation`1' })[0]
$actAdapter = @($adapters | Where-Object { $_.GetParameters()[0].ParameterType.Name -eq 'IAsyncAction' })[0]
function Await($op, [Type]$type) {
  $t = $opAdapter.MakeGenericMethod($type).Invoke($null, @($op))
  $t.Wait()
  $t.Result
}
function AwaitAction($action) {
  $actAdapter.Invoke($null, @($action)).Wait()
}

[Windows.Storage.StorageFile, Windows.Storage, ContentType = WindowsRuntime] | Out-Null
[Windows.Data.Pdf.PdfDocument, Windows.Data.Pdf, ContentType = WindowsRuntime] | Out-Null

$pdfFile = Await ([Windows.Storage.StorageFile]::GetFileFromPathAsync($Pdf)) ([Windows.Storage.StorageFile])
$doc = Await ([Windows.Data.Pdf.PdfDocument]::LoadFromFileAsync($pdfFile)) ([Windows.Data.Pdf.PdfDocument])
$count = [int]$doc.PageCount
if ($PageIndex -lt 0) { $index = [Math]::Max(0, $count + $PageIndex) }
else { $index = [Math]::Min($PageIndex, $count - 1) }
$page = $doc.GetPage([uint32]$index)

$folder = Await ([Windows.Storage.StorageFolder]::GetFolderFromPathAsync([IO.Path]::GetDirectoryName($Png))) ([Windows.Storage.StorageFolder])
$pngFile = Await ($folder.CreateFileAsync([IO.Path]::GetFileName($Png),
  [Windows.Storage.CreationCollisionOption]::ReplaceExisting)) ([Windows.Storage.StorageFile])

function Render([int]$w) {
  $s = Await ($pngFile.OpenAsync([Windows.Storage.FileAccessMode]::ReadWrite)) `
    ([Windows.Storage.Streams.IRandomAccessStream])
  $s.Size = 0
  $o = New-Object Windows.Data.Pdf.PdfPageRenderOptions
  $o.DestinationWidth = [uint32]$w
  AwaitAction ($page.RenderToStreamAsync($s, $o))
  $s.Dispose()
  $i = [Drawing.Image]::FromFile($Png)
  $got = $i.Width
  $i.Dispose()
  $got
}

$got = Render $Width
if ($got -ne $Width) {
  $got = Render ([int][Math]::Round([double]$Width * $Width / $got, [MidpointRounding]::ToEven))
}
$renderer = 'Windows.Data.Pdf ' + [Environment]::OSVersion.Version.ToString()

if ($Baseline -eq '') {
  $i = [Drawing.Image]::FromFile($Png)
  $line = '{"width":' + $i.Width + ',"height":' + $i.Height + ',"renderer":"' + $renderer + '"}'
  $i.Dispose()
  Write-Output $line
  exit 0
}

Add-Type -ReferencedAssemblies System.Drawing -TypeDefinition @'
using System;
using System.Drawing;
using System.Drawing.Imaging;
using System.Globalization;
using System.Runtime.InteropServices;
public static class OvixPxDiff {
 const PixelFormat F = PixelFormat.Format32bppArgb;
 static int[] Pixels(Bitmap b) {
  var r = new Rectangle(0, 0, b.Width, b.Height);
  var d = b.LockBits(r, ImageLockMode.ReadOnly, F);
  var px = new int[b.Width * b.Height];
  Marshal.Copy(d.Scan0, px, 0, px.Length);
  b.UnlockBits(d);
  return px;
 }
 public static string Run(string png, string baseline, string diff) {
  using (var a = new Bitmap(png))
  using (var b = new Bitmap(baseline)) {
   int w = a.Width, h = a.Height;
   if (w != b.Width || h != b.Height)
    return "{\"width\":" + w + ",\"height\":" + h + ",\"driftPercent\":100,\"sizeChanged\":true}";
   int[] pa = Pixels(a), pb = Pixels(b);
   var c = new bool[w * h];
   var gr = new int[w * h];
   for (int i = 0; i < pa.Length; i++) {
    int ar = (pa[i] >> 16) & 255, ag = (pa[i] >> 8) & 255, ab = pa[i] & 255;
    int d = Math.Max(Math.Abs(ar - ((pb[i] >> 16) & 255)),
     Math.Max(Math.Abs(ag - ((pb[i] >> 8) & 255)), Math.Abs(ab - (pb[i] & 255))));
    c[i] = d > 64;
    int g = (ar + ag + ab) / 3;
    gr[i] = 160 + g * 95 / 255;
   }
   var q = new int[w * h];
   int n = 0, x0 = w, y0 = h, x1 = -1, y1 = -1;
   for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
     int i = y * w + x;
     bool hit = false;
     if (c[i]) {
      int k = 0;
      for (int v = y - 1; v <= y + 1; v++)
       for (int u = x - 1; u <= x + 1; u++)
        if ((u != x || v != y) && u >= 0 && v >= 0 && u < w && v < h && c[v * w + u]) k++;
      hit = k >= 3;
     }
     if (hit) {
      n++;
      x0 = Math.Min(x0, x); y0 = Math.Min(y0, y);
      x1 = Math.Max(x1, x); y1 = Math.Max(y1, y);
      q[i] = unchecked((int)0xFFFF0000);
     } else {
      int g = gr[i];
      q[i] = unchecked((int)0xFF000000) | (g << 16) | (g << 8) | g;
     }
    }
   }
   using (var o = new Bitmap(w, h, F)) {
    var d = o.LockBits(new Rectangle(0, 0, w, h), ImageLockMode.WriteOnly, F);
    Marshal.Copy(q, 0, d.Scan0, q.Length);
    o.UnlockBits(d);
    o.Save(diff, ImageFormat.Png);
   }
   double p = 100.0 * n / ((double)w * h);
   string s = "{\"width\":" + w + ",\"height\":" + h + ",\"changed\":" + n +
    ",\"driftPercent\":" + p.ToString("0.####", CultureInfo.InvariantCulture);
   if (n > 0) s += ",\"box\":[" + x0 + "," + y0 + "," + x1 + "," + y1 + "]";
   return s + "}";
  }
 }
}
'@

$a = [OvixPxDiff]::Run($Png, $Baseline, $Diff)
$a = $a.Substring(0, $a.Length - 1) + ',"renderer":"' + $renderer + '"}'
Write-Output $a
