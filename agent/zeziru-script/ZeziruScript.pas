(* Our model of Zeziru's scripting interface, as far as the agent template
   (OvixAgent.pas.tmpl) uses it.

   The template is a DelphiScript unit that Zeziru's scripting engine runs.
   This unit declares, for Free Pascal in Delphi mode, every identifier of that
   engine the template calls, so that the filled template can be compiled here
   and a slip (a syntax error, an undeclared name, a member no object has, a
   call with the wrong number of arguments) fails the build instead of the
   agent's start on a user's machine. Nothing here comes from Zeziru itself:
   it is written from what the template calls.

   How it is shaped, and why:
   - The script engine binds every member call late: a variable's declared
     type is a note to the reader, and any object can be handed to any
     variable. So the board objects share one interface (IPCB_Primitive) and
     the schematic objects another (ISch_GraphicalObject); the kind names the
     template declares its variables with (IPCB_Track, ISch_Pin, ...) are
     aliases of these. A member name no object of the family has still fails,
     and so does a call with a wrong number of arguments.
   - A member that two kinds answer differently (a pad's Name is its text, a
     component's Name is a text object) is a Variant: the engine resolves what
     follows at run time, so does Free Pascal.
   - Object kinds, layers and the other enumerations are integer constants,
     each with a value of its own, so a case label can never repeat another by
     accident. Layers keep their stack order (eTopLayer up to eMultiLayer),
     since the template walks ranges of them. Kinds and layers stay below 256:
     MkSet builds sets of them.
   - The stand-in's played scripting engine compiles the scripts it is asked
     to run against this unit too; ShowMessage is here for the callers'
     scripts the agent's eval runs, the template itself does not call it.
   - Each declaration says in its comment what the template relies on it for;
     "read by" and "called by" name the first routine of the template that
     does. The function bodies below only make the unit compile and link. *)
unit ZeziruScript;

{$mode delphi}

interface

uses SysUtils, Classes, Types, Variants;

type
  { The lists of objects the template collects to remove or visit later; as in
    the script engine, an item comes back late-bound, whatever kind it is. }
  TInterfaceList = class
  private
    FItems : array of Variant;
    function GetItem(I : Integer) : Variant;
  public
    { adds one object to the list }
    procedure Add(Item : Variant);
    { the number of objects in the list }
    function Count : Integer;
    { the object at position I, from 0 }
    property Items[I : Integer] : Variant read GetItem; default;
  end;

  { Zeziru's string list: LoadFromFile and SaveToFile read and write a file
    on Zeziru's disk, written with Windows line breaks; a UTF-8 byte-order
    mark at the start of a file read is not part of its text. }
  TStringList = class(Classes.TStringList)
  public
    { read by ServeRequest (request.txt, request.payload) and the commands }
    procedure LoadFromFile(const FileName : String); override;
    { called by WriteText }
    procedure SaveToFile(const FileName : String); override;
  end;

type
  { a board coordinate in the board's internal unit (1/10000 mil) }
  TCoord = Integer;
  { a board layer; layers are ordered so that ranges (top to multi, plane 1 to 16) can be walked }
  TLayer = Integer;
  { the object kinds or layers an iterator filter takes }
  TObjectSet = set of Byte;
  { a bounding box in board coordinates }
  TCoordRect = record Left, Bottom, Right, Top : TCoord; end;
  { one corner or arc of a pour or outline }
  TPolySegment = record Kind : Integer; vx, vy, cx, cy : TCoord; Radius : TCoord; Angle1, Angle2 : Double; end;
  IPCB_Primitive = interface;
  IPCB_Board = interface;
  IPCB_BoardIterator = interface;
  IPCB_GroupIterator = interface;
  IPCB_LibraryIterator = interface;
  IPCB_Library = interface;
  IPCB_LayerStack = interface;
  IPCB_LayerObject = interface;
  IPCB_Contour = interface;
  IPCB_Model = interface;
  IPCB_Server = interface;
  IPCB_LayerUtils = interface;
  ISch_GraphicalObject = interface;
  ISch_Iterator = interface;
  ISch_Document = interface;
  ISch_Server = interface;
  ISch_RobotManager = interface;
  IServerDocument = interface;
  IServerModule = interface;
  IClient = interface;
  IWorkspace = interface;
  IProject = interface;
  IProjectVariant = interface;
  IComponentVariation = interface;
  IDocument = interface;
  INet = interface;
  IMessageItem = interface;
  IIntegratedLibraryManager = interface;
  IApplicationObject = interface;

  { Any object on a board or footprint (track, arc, via, pad, text, fill, region, pour, dimension, 3D body, component, net, class, rule, violation, embedded board, the board outline): the template names its kind in its variable, the script engine binds each member late, so the members of every kind are declared here }
  IPCB_Primitive = interface
    { called by CmdNetClasses }
    procedure AddMemberByName(A1 : Variant);
    { called by CmdCreateFootprint }
    procedure AddPCBObject(A1 : IPCB_Primitive);
    { called by SetRectOutline }
    procedure AddPoint(A1 : Variant; A2 : Variant);
    { read by CmdDimRead }
    function GetArrowLength : Integer;
    property ArrowLength : Integer read GetArrowLength;
    { read by CmdDimRead }
    function GetArrowSize : Integer;
    property ArrowSize : Integer read GetArrowSize;
    { called by EditPourLine }
    procedure BeginModify;
    { read and set by CmdImportStep }
    function GetBodyProjection : Integer;
    procedure SetBodyProjection(Value : Integer);
    property BodyProjection : Integer read GetBodyProjection write SetBodyProjection;
    { read by CmdFpGeometry }
    function GetBotShape : Integer;
    property BotShape : Integer read GetBotShape;
    { read by CmdFpGeometry }
    function GetBotXSize : Integer;
    property BotXSize : Integer read GetBotXSize;
    { read by CmdFpGeometry }
    function GetBotYSize : Integer;
    property BotYSize : Integer read GetBotYSize;
    { read and set by CmdCompClasses }
    function GetBoundingRect : TCoordRect;
    procedure SetBoundingRect(Value : TCoordRect);
    property BoundingRect : TCoordRect read GetBoundingRect write SetBoundingRect;
    { the extent of an object or of the board outline }
    function GetBoundingRectangle : TCoordRect;
    property BoundingRectangle : TCoordRect read GetBoundingRectangle;
    { read by CmdSilkState }
    function GetBoundingRectangleNoNameComment : TCoordRect;
    property BoundingRectangleNoNameComment : TCoordRect read GetBoundingRectangleNoNameComment;
    { read by DrawArrayOutlines }
    function GetChildBoard : Variant;
    property ChildBoard : Variant read GetChildBoard;
    { called by SetRectOutline }
    procedure Clear;
    { read and set by DrawArrayOutlines }
    function GetColCount : Integer;
    procedure SetColCount(Value : Integer);
    property ColCount : Integer read GetColCount write SetColCount;
    { read and set by DrawArrayOutlines }
    function GetColSpacing : Integer;
    procedure SetColSpacing(Value : Integer);
    property ColSpacing : Integer read GetColSpacing write SetColSpacing;
    { a component's comment text object (its Text) }
    function GetComment : Variant;
    procedure SetComment(Value : Variant);
    property Comment : Variant read GetComment write SetComment;
    { read and set by SilkLine }
    function GetCommentAutoPosition : Integer;
    procedure SetCommentAutoPosition(Value : Integer);
    property CommentAutoPosition : Integer read GetCommentAutoPosition write SetCommentAutoPosition;
    { a component's comment is shown }
    function GetCommentOn : Boolean;
    procedure SetCommentOn(Value : Boolean);
    property CommentOn : Boolean read GetCommentOn write SetCommentOn;
    { read by IsFreeGraphic }
    function GetComponent : Variant;
    property Component : Variant read GetComponent;
    { read and set by EditPartField }
    function GetComponentKind : Integer;
    procedure SetComponentKind(Value : Integer);
    property ComponentKind : Integer read GetComponentKind write SetComponentKind;
    { read and set by WriteRuleValues }
    function GetConnectStyle : Integer;
    procedure SetConnectStyle(Value : Integer);
    property ConnectStyle : Integer read GetConnectStyle write SetConnectStyle;
    { read by CmdFpGeometry }
    function GetCRPercentage(I1 : Integer) : Variant;
    property CRPercentage[I1 : Integer] : Variant read GetCRPercentage;
    { read and set by CmdCreateFootprint }
    function GetDescription : String;
    procedure SetDescription(Value : String);
    property Description : String read GetDescription write SetDescription;
    { read by CmdAddRule }
    function GetDescriptor : String;
    property Descriptor : String read GetDescriptor;
    { read and set by CmdPanelize }
    function GetDocumentPath : String;
    procedure SetDocumentPath(Value : String);
    property DocumentPath : String read GetDocumentPath write SetDocumentPath;
    { read by RulesList }
    function GetEnabled : Boolean;
    property Enabled : Boolean read GetEnabled;
    { the end angle of an arc in degrees }
    function GetEndAngle : Double;
    procedure SetEndAngle(Value : Double);
    property EndAngle : Double read GetEndAngle write SetEndAngle;
    { called by EditPourLine }
    procedure EndModify;
    { read by CmdDimRead }
    function GetExtensionOffset : Integer;
    property ExtensionOffset : Integer read GetExtensionOffset;
    { read and set by RulesList }
    function GetFavoredWidth : Integer;
    procedure SetFavoredWidth(Value : Integer);
    property FavoredWidth : Integer read GetFavoredWidth write SetFavoredWidth;
    { read and set by RulesList }
    function GetGap : Integer;
    procedure SetGap(Value : Integer);
    property Gap : Integer read GetGap write SetGap;
    { its answer is read by CmdPourState }
    function GetPrimitiveAt(A1 : Variant; A2 : TObjectSet) : IPCB_Primitive;
    { its answer is read by CmdPourState }
    function GetPrimitiveCount(A1 : TObjectSet) : Variant;
    { read and set by EditPourLine }
    function GetGrid : Integer;
    procedure SetGrid(Value : Integer);
    property Grid : Integer read GetGrid write SetGrid;
    { read by CmdModelCheck }
    function GetGroupIterator_Create : IPCB_GroupIterator;
    property GroupIterator_Create : IPCB_GroupIterator read GetGroupIterator_Create;
    { called by CmdModelCheck }
    procedure GroupIterator_Destroy(A1 : IPCB_GroupIterator);
    { read by CmdLibFp }
    function GetHeight : Integer;
    property Height : Integer read GetHeight;
    { read and set by CmdRoutingState }
    function GetHighLayer : Integer;
    procedure SetHighLayer(Value : Integer);
    property HighLayer : Integer read GetHighLayer write SetHighLayer;
    { read by CmdPourState }
    function GetHoleCount : Variant;
    property HoleCount : Variant read GetHoleCount;
    { read by CmdPourState }
    function GetHoles(I1 : Integer) : Variant;
    property Holes[I1 : Integer] : Variant read GetHoles;
    { read and set by CmdRoutingState }
    function GetHoleSize : Integer;
    procedure SetHoleSize(Value : Integer);
    property HoleSize : Integer read GetHoleSize write SetHoleSize;
    { read by AddToBoard }
    function GetI_ObjectAddress : Integer;
    property I_ObjectAddress : Integer read GetI_ObjectAddress;
    { read by CmdLibFp }
    function GetIdentifier : String;
    property Identifier : String read GetIdentifier;
    { read by CmdTrackWidth }
    function GetInComponent : Boolean;
    property InComponent : Boolean read GetInComponent;
    { read by IsFreeGraphic }
    function GetInNet : Variant;
    property InNet : Variant read GetInNet;
    { called by CmdSetOutline }
    procedure Invalidate;
    { read by LabelItem }
    function GetIsHidden : Boolean;
    property IsHidden : Boolean read GetIsHidden;
    { read and set by CmdRoutingState }
    function GetIsKeepout : Boolean;
    procedure SetIsKeepout(Value : Boolean);
    property IsKeepout : Boolean read GetIsKeepout write SetIsKeepout;
    { read by CmdRemovePours }
    function GetIsPolygonCutout : Boolean;
    property IsPolygonCutout : Boolean read GetIsPolygonCutout;
    { read and set by PourCutout }
    function GetKind : Integer;
    procedure SetKind(Value : Integer);
    property Kind : Integer read GetKind write SetKind;
    { read and set by CmdRoutingState }
    function GetLayer : Integer;
    procedure SetLayer(Value : Integer);
    property Layer : Integer read GetLayer write SetLayer;
    { read and set by CmdRoutingState }
    function GetLineWidth : Integer;
    procedure SetLineWidth(Value : Integer);
    property LineWidth : Integer read GetLineWidth write SetLineWidth;
    { a new component takes the primitives of its Pattern from its library }
    procedure LoadFromLibrary;
    { read and set by CmdRoutingState }
    function GetLowLayer : Integer;
    procedure SetLowLayer(Value : Integer);
    property LowLayer : Integer read GetLowLayer write SetLowLayer;
    { read by CmdPourState }
    function GetMainContour : IPCB_Contour;
    property MainContour : IPCB_Contour read GetMainContour;
    { read and set by CmdAddRule }
    function GetMaxGap : Integer;
    procedure SetMaxGap(Value : Integer);
    property MaxGap : Integer read GetMaxGap write SetMaxGap;
    { read and set by WriteRuleValues }
    function GetMaxHoleWidth : Integer;
    procedure SetMaxHoleWidth(Value : Integer);
    property MaxHoleWidth : Integer read GetMaxHoleWidth write SetMaxHoleWidth;
    { read and set by RulesList }
    function GetMaxLimit : Integer;
    procedure SetMaxLimit(Value : Integer);
    property MaxLimit : Integer read GetMaxLimit write SetMaxLimit;
    { read and set by CmdAddRule }
    function GetMaxUncoupledLength : Integer;
    procedure SetMaxUncoupledLength(Value : Integer);
    property MaxUncoupledLength : Integer read GetMaxUncoupledLength write SetMaxUncoupledLength;
    { read and set by WriteRuleValues }
    function GetMaxWidth : Integer;
    procedure SetMaxWidth(Value : Integer);
    property MaxWidth : Integer read GetMaxWidth write SetMaxWidth;
    { read by FindClass }
    function GetMemberKind : Variant;
    property MemberKind : Variant read GetMemberKind;
    { read by ClassMembers }
    function GetMemberName(I1 : Integer) : Variant;
    property MemberName[I1 : Integer] : Variant read GetMemberName;
    { read and set by CmdAddRule }
    function GetMinGap : Integer;
    procedure SetMinGap(Value : Integer);
    property MinGap : Integer read GetMinGap write SetMinGap;
    { read and set by WriteRuleValues }
    function GetMinHoleWidth : Integer;
    procedure SetMinHoleWidth(Value : Integer);
    property MinHoleWidth : Integer read GetMinHoleWidth write SetMinHoleWidth;
    { read and set by RuleMinimum }
    function GetMinimum : Integer;
    procedure SetMinimum(Value : Integer);
    property Minimum : Integer read GetMinimum write SetMinimum;
    { read and set by RulesList }
    function GetMinLimit : Integer;
    procedure SetMinLimit(Value : Integer);
    property MinLimit : Integer read GetMinLimit write SetMinLimit;
    { read and set by RuleMinimum }
    function GetMinWidth : Integer;
    procedure SetMinWidth(Value : Integer);
    property MinWidth : Integer read GetMinWidth write SetMinWidth;
    { read and set by CmdSilkState }
    function GetMirrorFlag : Boolean;
    procedure SetMirrorFlag(Value : Boolean);
    property MirrorFlag : Boolean read GetMirrorFlag write SetMirrorFlag;
    { read and set by ModelBodyItem }
    function GetModel : IPCB_Model;
    procedure SetModel(Value : IPCB_Model);
    property Model : IPCB_Model read GetModel write SetModel;
    { read by CompItem }
    function GetModelCount : Integer;
    property ModelCount : Integer read GetModelCount;
    { its answer is read by CmdImportStep }
    function ModelFactory_FromFilename(A1 : Variant; A2 : Variant) : IPCB_Model;
    { read and set by EditRemovePart }
    function GetMoveable : Boolean;
    procedure SetMoveable(Value : Boolean);
    property Moveable : Boolean read GetMoveable write SetMoveable;
    { called by CmdDimWork }
    procedure MoveByXY(A1 : Variant; A2 : Variant);
    { called by EditMovePart }
    procedure MoveToXY(A1 : Variant; A2 : Variant);
    { a pad's or net's name text; a component's designator text object (its Text) }
    function GetName : Variant;
    procedure SetName(Value : Variant);
    property Name : Variant read GetName write SetName;
    { read and set by SilkLine }
    function GetNameAutoPosition : Variant;
    procedure SetNameAutoPosition(Value : Variant);
    property NameAutoPosition : Variant read GetNameAutoPosition write SetNameAutoPosition;
    { a component's designator is shown }
    function GetNameOn : Boolean;
    procedure SetNameOn(Value : Boolean);
    property NameOn : Boolean read GetNameOn write SetNameOn;
    { read and set by PourPolygon }
    function GetNeckWidthThreshold : Integer;
    procedure SetNeckWidthThreshold(Value : Integer);
    property NeckWidthThreshold : Integer read GetNeckWidthThreshold write SetNeckWidthThreshold;
    { read and set by CmdGlossSelect }
    function GetNegativeNet : IPCB_Primitive;
    procedure SetNegativeNet(Value : IPCB_Primitive);
    property NegativeNet : IPCB_Primitive read GetNegativeNet write SetNegativeNet;
    { read and set by NetName }
    function GetNet : IPCB_Primitive;
    procedure SetNet(Value : IPCB_Primitive);
    property Net : IPCB_Primitive read GetNet write SetNet;
    { read by CmdFootprintPrimitives }
    function GetObjectId : Integer;
    property ObjectId : Integer read GetObjectId;
    { read and set by CmdLibFp }
    function GetOverallHeight : Integer;
    procedure SetOverallHeight(Value : Integer);
    property OverallHeight : Integer read GetOverallHeight write SetOverallHeight;
    { read by NetsList }
    function GetPadCount : Integer;
    property PadCount : Integer read GetPadCount;
    { read and set by CompItem }
    function GetPattern : String;
    procedure SetPattern(Value : String);
    property Pattern : String read GetPattern write SetPattern;
    { read and set by CmdLibFp }
    function GetPlated : Boolean;
    procedure SetPlated(Value : Boolean);
    property Plated : Boolean read GetPlated write SetPlated;
    { read and set by OutlineOf }
    function GetPointCount : Integer;
    procedure SetPointCount(Value : Integer);
    property PointCount : Integer read GetPointCount write SetPointCount;
    { read and set by PourPolygon }
    function GetPolyHatchStyle : Integer;
    procedure SetPolyHatchStyle(Value : Integer);
    property PolyHatchStyle : Integer read GetPolyHatchStyle write SetPolyHatchStyle;
    { read and set by CmdGlossSelect }
    function GetPositiveNet : IPCB_Primitive;
    procedure SetPositiveNet(Value : IPCB_Primitive);
    property PositiveNet : IPCB_Primitive read GetPositiveNet write SetPositiveNet;
    { read and set by PourPolygon }
    function GetPourIndex : Integer;
    procedure SetPourIndex(Value : Integer);
    property PourIndex : Integer read GetPourIndex write SetPourIndex;
    { read and set by PourPolygon }
    function GetPourOver : Integer;
    procedure SetPourOver(Value : Integer);
    property PourOver : Integer read GetPourOver write SetPourOver;
    { read and set by CmdAddRule }
    function GetPreferedGap : Integer;
    procedure SetPreferedGap(Value : Integer);
    property PreferedGap : Integer read GetPreferedGap write SetPreferedGap;
    { read and set by WriteRuleValues }
    function GetPreferedHoleWidth : Integer;
    procedure SetPreferedHoleWidth(Value : Integer);
    property PreferedHoleWidth : Integer read GetPreferedHoleWidth write SetPreferedHoleWidth;
    { read and set by WriteRuleValues }
    function GetPreferedWidth : Integer;
    procedure SetPreferedWidth(Value : Integer);
    property PreferedWidth : Integer read GetPreferedWidth write SetPreferedWidth;
    { read by CmdRoutingDrc }
    function GetPrimitive1 : Variant;
    property Primitive1 : Variant read GetPrimitive1;
    { read by CmdRoutingDrc }
    function GetPrimitive2 : Variant;
    property Primitive2 : Variant read GetPrimitive2;
    { read and set by RulesList }
    function GetPriority : Integer;
    procedure SetPriority(Value : Integer);
    property Priority : Integer read GetPriority write SetPriority;
    { read and set by CmdRoutingState }
    function GetRadius : Integer;
    procedure SetRadius(Value : Integer);
    property Radius : Integer read GetRadius write SetRadius;
    { called by PourPolygon }
    procedure Rebuild;
    { read and set by WriteRuleValues }
    function GetReliefConductorWidth : Integer;
    procedure SetReliefConductorWidth(Value : Integer);
    property ReliefConductorWidth : Integer read GetReliefConductorWidth write SetReliefConductorWidth;
    { read and set by WriteRuleValues }
    function GetReliefEntries : Integer;
    procedure SetReliefEntries(Value : Integer);
    property ReliefEntries : Integer read GetReliefEntries write SetReliefEntries;
    { a pour removes its dead copper }
    function GetRemoveDead : Boolean;
    procedure SetRemoveDead(Value : Boolean);
    property RemoveDead : Boolean read GetRemoveDead write SetRemoveDead;
    { a pour removes small islands }
    function GetRemoveIslandsByArea : Boolean;
    procedure SetRemoveIslandsByArea(Value : Boolean);
    property RemoveIslandsByArea : Boolean read GetRemoveIslandsByArea write SetRemoveIslandsByArea;
    { read and set by PourPolygon }
    function GetRemoveNarrowNecks : Boolean;
    procedure SetRemoveNarrowNecks(Value : Boolean);
    property RemoveNarrowNecks : Boolean read GetRemoveNarrowNecks write SetRemoveNarrowNecks;
    { called by CmdAddBody }
    procedure RemovePCBObject(A1 : Variant);
    { read by CmdDimWork }
    function GetReplicate : IPCB_Primitive;
    property Replicate : IPCB_Primitive read GetReplicate;
    { read and set by CmdSilkState }
    function GetRotation : Double;
    procedure SetRotation(Value : Double);
    property Rotation : Double read GetRotation write SetRotation;
    { read and set by DrawArrayOutlines }
    function GetRowCount : Integer;
    procedure SetRowCount(Value : Integer);
    property RowCount : Integer read GetRowCount write SetRowCount;
    { read and set by DrawArrayOutlines }
    function GetRowSpacing : Integer;
    procedure SetRowSpacing(Value : Integer);
    property RowSpacing : Integer read GetRowSpacing write SetRowSpacing;
    { read by CmdRoutingDrc }
    function GetRule : Variant;
    property Rule : Variant read GetRule;
    { read by RulesList }
    function GetRuleKind : Integer;
    property RuleKind : Integer read GetRuleKind;
    { read and set by RulesList }
    function GetScope1Expression : String;
    procedure SetScope1Expression(Value : String);
    property Scope1Expression : String read GetScope1Expression write SetScope1Expression;
    { read and set by RulesList }
    function GetScope2Expression : String;
    procedure SetScope2Expression(Value : String);
    property Scope2Expression : String read GetScope2Expression write SetScope2Expression;
    { one corner or arc of a pour or of the board outline, read and written whole }
    function GetSegments(I : Integer) : TPolySegment;
    procedure SetSegments(I : Integer; Value : TPolySegment);
    property Segments[I : Integer] : TPolySegment read GetSegments write SetSegments;
    { read and set by CmdSelectNet }
    function GetSelected : Boolean;
    procedure SetSelected(Value : Boolean);
    property Selected : Boolean read GetSelected write SetSelected;
    { called by CmdAddBody }
    procedure SetOutlineContour(A1 : Variant);
    { a 3D body takes its shape and extent from its model }
    procedure SetState_FromModel(Model : IPCB_Model);
    { read and set by CmdRoutingState }
    function GetSize : Integer;
    procedure SetSize(Value : Integer);
    property Size : Integer read GetSize write SetSize;
    { read and set by CmdFpGeometry }
    function GetSolderMaskExpansion : Integer;
    procedure SetSolderMaskExpansion(Value : Integer);
    property SolderMaskExpansion : Integer read GetSolderMaskExpansion write SetSolderMaskExpansion;
    { read and set by CmdFpGeometry }
    function GetSolderMaskExpansionFromHoleEdge : Boolean;
    procedure SetSolderMaskExpansionFromHoleEdge(Value : Boolean);
    property SolderMaskExpansionFromHoleEdge : Boolean read GetSolderMaskExpansionFromHoleEdge write SetSolderMaskExpansionFromHoleEdge;
    { read by CmdFpGeometry }
    function GetSolderMaskExpansionMode : Variant;
    property SolderMaskExpansionMode : Variant read GetSolderMaskExpansionMode;
    { read and set by CmdReplaceFp }
    function GetSourceDesignator : Variant;
    procedure SetSourceDesignator(Value : Variant);
    property SourceDesignator : Variant read GetSourceDesignator write SetSourceDesignator;
    { read and set by CompItem }
    function GetSourceFootprintLibrary : String;
    procedure SetSourceFootprintLibrary(Value : String);
    property SourceFootprintLibrary : String read GetSourceFootprintLibrary write SetSourceFootprintLibrary;
    { read and set by PlaceFootprint }
    function GetSourceLibReference : String;
    procedure SetSourceLibReference(Value : String);
    property SourceLibReference : String read GetSourceLibReference write SetSourceLibReference;
    { read and set by ComponentsList }
    function GetSourceUniqueId : String;
    procedure SetSourceUniqueId(Value : String);
    property SourceUniqueId : String read GetSourceUniqueId write SetSourceUniqueId;
    { read and set by CmdLibFp }
    function GetStandoffHeight : Integer;
    procedure SetStandoffHeight(Value : Integer);
    property StandoffHeight : Integer read GetStandoffHeight write SetStandoffHeight;
    { the start angle of an arc in degrees }
    function GetStartAngle : Double;
    procedure SetStartAngle(Value : Double);
    property StartAngle : Double read GetStartAngle write SetStartAngle;
    { read and set by CmdNetClasses }
    function GetSuperClass : Boolean;
    procedure SetSuperClass(Value : Boolean);
    property SuperClass : Boolean read GetSuperClass write SetSuperClass;
    { read by CmdTeardropCount }
    function GetTearDrop : Boolean;
    property TearDrop : Boolean read GetTearDrop;
    { read and set by CmdFootprintPrimitives }
    function GetText : String;
    procedure SetText(Value : String);
    property Text : String read GetText write SetText;
    { read by CmdDimRead }
    function GetTextHeight : Integer;
    property TextHeight : Integer read GetTextHeight;
    { read by CmdDimRead }
    function GetTextLineWidth : Integer;
    property TextLineWidth : Integer read GetTextLineWidth;
    { read and set by CmdAddRule }
    function GetTolerance : Integer;
    procedure SetTolerance(Value : Integer);
    property Tolerance : Integer read GetTolerance write SetTolerance;
    { read and set by CmdFpGeometry }
    function GetTopShape : Integer;
    procedure SetTopShape(Value : Integer);
    property TopShape : Integer read GetTopShape write SetTopShape;
    { read and set by CmdFpGeometry }
    function GetTopXSize : Integer;
    procedure SetTopXSize(Value : Integer);
    property TopXSize : Integer read GetTopXSize write SetTopXSize;
    { read and set by CmdFpGeometry }
    function GetTopYSize : Integer;
    procedure SetTopYSize(Value : Integer);
    property TopYSize : Integer read GetTopYSize write SetTopYSize;
    { read and set by EditPourLine }
    function GetTrackSize : Integer;
    procedure SetTrackSize(Value : Integer);
    property TrackSize : Integer read GetTrackSize write SetTrackSize;
    { read by CmdDimRead }
    function GetValidate : Boolean;
    property Validate : Boolean read GetValidate;
    { read and set by CmdRoutingState }
    function GetWidth : Integer;
    procedure SetWidth(Value : Integer);
    property Width : Integer read GetWidth write SetWidth;
    { read and set by CmdRoutingState }
    function GetX : Integer;
    procedure SetX(Value : Integer);
    property X : Integer read GetX write SetX;
    { read and set by CmdRoutingState }
    function GetX1 : Integer;
    procedure SetX1(Value : Integer);
    property X1 : Integer read GetX1 write SetX1;
    { read and set by GraphicLine }
    function GetX1Location : Integer;
    procedure SetX1Location(Value : Integer);
    property X1Location : Integer read GetX1Location write SetX1Location;
    { read and set by CmdRoutingState }
    function GetX2 : Integer;
    procedure SetX2(Value : Integer);
    property X2 : Integer read GetX2 write SetX2;
    { read and set by GraphicLine }
    function GetX2Location : Integer;
    procedure SetX2Location(Value : Integer);
    property X2Location : Integer read GetX2Location write SetX2Location;
    { read and set by CmdRoutingState }
    function GetXCenter : Integer;
    procedure SetXCenter(Value : Integer);
    property XCenter : Integer read GetXCenter write SetXCenter;
    { read and set by CmdFootprintPrimitives }
    function GetXLocation : Integer;
    procedure SetXLocation(Value : Integer);
    property XLocation : Integer read GetXLocation write SetXLocation;
    { read and set by CmdRoutingState }
    function GetY : Integer;
    procedure SetY(Value : Integer);
    property Y : Integer read GetY write SetY;
    { read and set by CmdRoutingState }
    function GetY1 : Integer;
    procedure SetY1(Value : Integer);
    property Y1 : Integer read GetY1 write SetY1;
    { read and set by GraphicLine }
    function GetY1Location : Integer;
    procedure SetY1Location(Value : Integer);
    property Y1Location : Integer read GetY1Location write SetY1Location;
    { read and set by CmdRoutingState }
    function GetY2 : Integer;
    procedure SetY2(Value : Integer);
    property Y2 : Integer read GetY2 write SetY2;
    { read and set by GraphicLine }
    function GetY2Location : Integer;
    procedure SetY2Location(Value : Integer);
    property Y2Location : Integer read GetY2Location write SetY2Location;
    { read and set by CmdRoutingState }
    function GetYCenter : Integer;
    procedure SetYCenter(Value : Integer);
    property YCenter : Integer read GetYCenter write SetYCenter;
    { read and set by CmdFootprintPrimitives }
    function GetYLocation : Integer;
    procedure SetYLocation(Value : Integer);
    property YLocation : Integer read GetYLocation write SetYLocation;
  end;

  { The board the template reads and edits: its iterators, layer stack, origin, outline and view }
  IPCB_Board = interface
    { called by AddToBoard }
    procedure AddPCBObject(A1 : IPCB_Primitive);
    { read by StartIter }
    function GetBoardIterator_Create : IPCB_BoardIterator;
    property BoardIterator_Create : IPCB_BoardIterator read GetBoardIterator_Create;
    { called by CmdRoutingState }
    procedure BoardIterator_Destroy(A1 : IPCB_BoardIterator);
    { the board shape: its corners, extent and point count }
    function GetBoardOutline : IPCB_Primitive;
    property BoardOutline : IPCB_Primitive read GetBoardOutline;
    { read by CmdRoutingState }
    function GetFileName : String;
    property FileName : String read GetFileName;
    { read by CmdRoutingState }
    function GetGetConnectionCount : Integer;
    property GetConnectionCount : Integer read GetGetConnectionCount;
    { its answer is read by FindComponent }
    function GetPcbComponentByRefDes(A1 : Variant) : IPCB_Primitive;
    { its answer is read by CmdPcbReport }
    function GetPrimitiveCount(A1 : TObjectSet; A2 : TObjectSet; A3 : Variant) : Integer;
    { read by CmdRoutingDrc }
    function GetGetState_UnroutedNetCount : Integer;
    property GetState_UnroutedNetCount : Integer read GetGetState_UnroutedNetCount;
    { called by CmdLayerStackEdit }
    procedure GraphicallyInvalidate;
    { shows the given box of the board }
    procedure GraphicalView_ZoomOnRect(Left, Top, Right, Bottom : TCoord);
    { read by AddToBoard }
    function GetI_ObjectAddress : Variant;
    property I_ObjectAddress : Variant read GetI_ObjectAddress;
    { read and set by LayersList }
    function GetLayerIsDisplayed(I1 : Integer) : Boolean;
    procedure SetLayerIsDisplayed(I1 : Integer; Value : Boolean);
    property LayerIsDisplayed[I1 : Integer] : Boolean read GetLayerIsDisplayed write SetLayerIsDisplayed;
    { read by LayersList }
    function GetLayerIsUsed(I1 : Integer) : Variant;
    property LayerIsUsed[I1 : Integer] : Variant read GetLayerIsUsed;
    { its answer is read by BoardLayerName }
    function LayerName(A1 : Variant) : String;
    { read by StackLayers }
    function GetLayerStack : IPCB_LayerStack;
    property LayerStack : IPCB_LayerStack read GetLayerStack;
    { read by LayerOfKey }
    function GetLayerStack_V7 : Variant;
    property LayerStack_V7 : Variant read GetLayerStack_V7;
    { called by RemoveFromBoard }
    procedure RemovePCBObject(A1 : IPCB_Primitive);
    { called by CmdSelectNet }
    procedure SelectedObjects_Clear;
    { called by CmdSetLayerVisibility }
    procedure ViewManager_FullUpdate;
    { read by CmdBomPlacement }
    function GetXOrigin : Integer;
    property XOrigin : Integer read GetXOrigin;
    { read by CmdBomPlacement }
    function GetYOrigin : Integer;
    property YOrigin : Integer read GetYOrigin;
  end;

  { Walks the objects of a board by kind, layer and method }
  IPCB_BoardIterator = interface
    { called by StartIter }
    procedure AddFilter_LayerSet(A1 : TObjectSet);
    { called by StartIter }
    procedure AddFilter_Method(A1 : Variant);
    { called by StartIter }
    procedure AddFilter_ObjectSet(A1 : TObjectSet);
    { read by CmdRoutingState }
    function GetFirstPCBObject : IPCB_Primitive;
    property FirstPCBObject : IPCB_Primitive read GetFirstPCBObject;
    { read by CmdRoutingState }
    function GetNextPCBObject : IPCB_Primitive;
    property NextPCBObject : IPCB_Primitive read GetNextPCBObject;
  end;

  { Walks the objects inside a component, footprint or pour }
  IPCB_GroupIterator = interface
    { called by CompThroughHole }
    procedure AddFilter_ObjectSet(A1 : TObjectSet);
    { read by CompThroughHole }
    function GetFirstPCBObject : IPCB_Primitive;
    property FirstPCBObject : IPCB_Primitive read GetFirstPCBObject;
    { read by CompThroughHole }
    function GetNextPCBObject : IPCB_Primitive;
    property NextPCBObject : IPCB_Primitive read GetNextPCBObject;
  end;

  { Walks the footprints of a board library }
  IPCB_LibraryIterator = interface
    { read by CmdLibList }
    function GetFirstPCBObject : IPCB_Primitive;
    property FirstPCBObject : IPCB_Primitive read GetFirstPCBObject;
    { read by CmdLibList }
    function GetNextPCBObject : IPCB_Primitive;
    property NextPCBObject : IPCB_Primitive read GetNextPCBObject;
    { called by CmdLibList }
    procedure SetState_FilterAll;
  end;

  { The board library in front: its footprints and the board that shows the current one }
  IPCB_Library = interface
    { read by CmdModelCheck }
    function GetBoard : IPCB_Board;
    property Board : IPCB_Board read GetBoard;
    { read by CmdAddBody }
    function GetComponentCount : Integer;
    property ComponentCount : Integer read GetComponentCount;
    { read and set by FindLibFootprint }
    function GetCurrentComponent : IPCB_Primitive;
    procedure SetCurrentComponent(Value : IPCB_Primitive);
    property CurrentComponent : IPCB_Primitive read GetCurrentComponent write SetCurrentComponent;
    { its answer is read by CmdAddBody }
    function GetComponent(A1 : Variant) : IPCB_Primitive;
    { its answer is read by LibraryFootprint }
    function GetComponentByName(A1 : Variant) : IPCB_Primitive;
    { read by CmdLibList }
    function GetLibraryIterator_Create : IPCB_LibraryIterator;
    property LibraryIterator_Create : IPCB_LibraryIterator read GetLibraryIterator_Create;
    { called by CmdLibList }
    procedure LibraryIterator_Destroy(A1 : IPCB_LibraryIterator);
    { called by CmdCopyFootprint }
    procedure RegisterComponent(A1 : IPCB_Primitive);
    { called by CmdRemoveFootprint }
    procedure RemoveComponent(A1 : IPCB_Primitive);
  end;

  { The layer stack of a board: its copper and dielectric layers in order }
  IPCB_LayerStack = interface
    { read by StackLayers }
    function GetFirstLayer : IPCB_LayerObject;
    property FirstLayer : IPCB_LayerObject read GetFirstLayer;
    { its answer is read by CmdLayerStackEdit }
    function InsertLayer(A1 : Variant) : IPCB_LayerObject;
    { its answer is read by CmdLayerStackEdit }
    function LayerObject(A1 : Variant) : IPCB_LayerObject;
    { its answer is read by StackLayers }
    function NextLayer(A1 : IPCB_LayerObject) : IPCB_LayerObject;
    { called by CmdLayerStackEdit }
    procedure RemoveFromStack(A1 : IPCB_LayerObject);
    { read by CmdSetOutline }
    function GetSubstackCount : Integer;
    property SubstackCount : Integer read GetSubstackCount;
  end;

  { One layer of the stack (copper, dielectric, mechanical, plane): name, thickness, use }
  IPCB_LayerObject = interface
    { read and set by StackLayers }
    function GetCopperThickness : Integer;
    procedure SetCopperThickness(Value : Integer);
    property CopperThickness : Integer read GetCopperThickness write SetCopperThickness;
    { read by StackLayers }
    function GetDielectric : Variant;
    property Dielectric : Variant read GetDielectric;
    { read by CmdLayerStackEdit }
    function GetIsInLayerStack : Boolean;
    property IsInLayerStack : Boolean read GetIsInLayerStack;
    { read by MechKindOf }
    function GetKind : Integer;
    property Kind : Integer read GetKind;
    { read by StackLayers }
    function GetLayerID : Integer;
    property LayerID : Integer read GetLayerID;
    { read and set by StackLayers }
    function GetName : String;
    procedure SetName(Value : String);
    property Name : String read GetName write SetName;
    { read and set by CmdLayerStackEdit }
    function GetNetName : String;
    procedure SetNetName(Value : String);
    property NetName : String read GetNetName write SetNetName;
    { read and set by CmdLayerStackEdit }
    function GetPullBackDistance : Integer;
    procedure SetPullBackDistance(Value : Integer);
    property PullBackDistance : Integer read GetPullBackDistance write SetPullBackDistance;
  end;

  { A closed point list: region and body outlines, pour pieces and their holes }
  IPCB_Contour = interface
    { called by EditRegion }
    procedure AddPoint(A1 : Variant; A2 : Variant);
    { read by BodyItem }
    function GetCount : Variant;
    property Count : Variant read GetCount;
    { read by EditRegion }
    function GetReplicate : IPCB_Contour;
    property Replicate : IPCB_Contour read GetReplicate;
    { its answer is read by BodyItem }
    function x(A1 : Variant) : Integer;
    { its answer is read by BodyItem }
    function y(A1 : Variant) : Integer;
  end;

  { The 3D model (a STEP file) a body shows }
  IPCB_Model = interface
    { read by ModelBodyItem }
    function GetFileName : Variant;
    property FileName : Variant read GetFileName;
    { called by CmdImportStep }
    procedure SetState(A1 : Variant; A2 : Variant; A3 : Variant; A4 : Variant);
  end;

  { The board editor: current board and library, the object and rule factories, change messages }
  IPCB_Server = interface
    { read by CmdCreateFootprint }
    function GetCreatePCBLibComp : IPCB_Primitive;
    property CreatePCBLibComp : IPCB_Primitive read GetCreatePCBLibComp;
    { read by CurrentBoard }
    function GetGetCurrentPCBBoard : IPCB_Board;
    property GetCurrentPCBBoard : IPCB_Board read GetGetCurrentPCBBoard;
    { read by CmdLibList }
    function GetGetCurrentPCBLibrary : IPCB_Library;
    property GetCurrentPCBLibrary : IPCB_Library read GetGetCurrentPCBLibrary;
    { its answer is read by CmdPlaceParts }
    function GetPCBBoardByPath(A1 : Variant) : IPCB_Board;
    { its answer is read by CmdNetClasses }
    function PCBClassFactoryByClassMember(A1 : Variant) : IPCB_Primitive;
    { read by ContourOf }
    function GetPCBContourFactory : IPCB_Contour;
    property PCBContourFactory : IPCB_Contour read GetPCBContourFactory;
    { its answer is read by EditTrack }
    function PCBObjectFactory(A1 : Variant; A2 : Variant; A3 : Variant) : IPCB_Primitive;
    { its answer is read by AddPourConnectRule }
    function PCBRuleFactory(A1 : Variant) : IPCB_Primitive;
    { called by CmdEditBoard }
    procedure PostProcess;
    { called by CmdEditBoard }
    procedure PreProcess;
    { called by AddToBoard }
    procedure SendMessageToRobots(A1 : Variant; A2 : Variant; A3 : Variant; A4 : Variant);
  end;

  { Layer helpers the template needs beside the stack }
  IPCB_LayerUtils = interface
    { its answer is read by OutlineTracks }
    function MechanicalLayer(A1 : Variant) : Integer;
  end;

  { Any object of a schematic sheet or library part (part, pin, wire, bus, label, port, power port, sheet symbol and entry, parameter, implementation, line, polyline, rectangle, text frame): as with board objects, members are bound late, so those of every kind are declared here }
  ISch_GraphicalObject = interface
    { called by ApplySymbolModeSpec }
    procedure AddDisplayMode;
    { a new model entry of a part, filled in field by field }
    function AddSchImplementation : ISch_GraphicalObject;
    { called by SchOp }
    procedure AddSchObject(A1 : ISch_GraphicalObject);
    { read and set by SchOp }
    function GetAlignment : Integer;
    procedure SetAlignment(Value : Integer);
    property Alignment : Integer read GetAlignment write SetAlignment;
    { read by SchItem }
    function GetBoundingRectangle : TCoordRect;
    property BoundingRectangle : TCoordRect read GetBoundingRectangle;
    { a part's comment parameter (its Text, Orientation ...) }
    function GetComment : Variant;
    property Comment : Variant read GetComment;
    { read and set by CmdSimPart }
    function GetComponentDescription : String;
    procedure SetComponentDescription(Value : String);
    property ComponentDescription : String read GetComponentDescription write SetComponentDescription;
    { read by SchCurrentFootprint }
    function GetComponentKind : Integer;
    property ComponentKind : Integer read GetComponentKind;
    { read and set by SchKey }
    function GetCorner : TPoint;
    procedure SetCorner(Value : TPoint);
    property Corner : TPoint read GetCorner write SetCorner;
    { read and set by SchCurrentFootprint }
    function GetCurrentPartID : Integer;
    procedure SetCurrentPartID(Value : Integer);
    property CurrentPartID : Integer read GetCurrentPartID write SetCurrentPartID;
    { its answer is read by AddFootprintModel }
    function DatafileLink(A1 : Variant) : Variant;
    { read and set by CmdAddSim }
    function GetDatafileLinkCount : Integer;
    procedure SetDatafileLinkCount(Value : Integer);
    property DatafileLinkCount : Integer read GetDatafileLinkCount write SetDatafileLinkCount;
    { read and set by AddPartSimModel }
    function GetDescription : String;
    procedure SetDescription(Value : String);
    property Description : String read GetDescription write SetDescription;
    { a pin's number text; a part's designator parameter (its Text, Orientation ...) }
    function GetDesignator : Variant;
    procedure SetDesignator(Value : Variant);
    property Designator : Variant read GetDesignator write SetDesignator;
    { read by CmdSymbolMode }
    function GetDisplayMode : Integer;
    property DisplayMode : Integer read GetDisplayMode;
    { read by CmdReadSymbol }
    function GetDisplayModeCount : Integer;
    property DisplayModeCount : Integer read GetDisplayModeCount;
    { read and set by SchEntries }
    function GetDistanceFromTop : Integer;
    procedure SetDistanceFromTop(Value : Integer);
    property DistanceFromTop : Integer read GetDistanceFromTop write SetDistanceFromTop;
    { read by CmdReadSymbol }
    function GetElectrical : Integer;
    property Electrical : Integer read GetElectrical;
    { read and set by CmdCreateSymbol }
    function GetHiddenNetName : Variant;
    procedure SetHiddenNetName(Value : Variant);
    property HiddenNetName : Variant read GetHiddenNetName write SetHiddenNetName;
    { read by SchPlace }
    function GetI_ObjectAddress : Variant;
    property I_ObjectAddress : Variant read GetI_ObjectAddress;
    { read by SchParts: a workspace part's link }
    function GetItemGUID : String;
    property ItemGUID : String read GetItemGUID;
    { read and set by CmdSchConnect }
    function GetIOType : Integer;
    procedure SetIOType(Value : Integer);
    property IOType : Integer read GetIOType write SetIOType;
    { read and set by CmdSymbolPrims }
    function GetIsCurrent : Boolean;
    procedure SetIsCurrent(Value : Boolean);
    property IsCurrent : Boolean read GetIsCurrent write SetIsCurrent;
    { read and set by CmdReadSymbol }
    function GetIsHidden : Boolean;
    procedure SetIsHidden(Value : Boolean);
    property IsHidden : Boolean read GetIsHidden write SetIsHidden;
    { read by SchItem }
    function GetIsMirrored : Boolean;
    property IsMirrored : Boolean read GetIsMirrored;
    { read and set by SchQuad }
    function GetJustification : Integer;
    procedure SetJustification(Value : Integer);
    property Justification : Integer read GetJustification write SetJustification;
    { read by SchItem }
    function GetLibraryPath : String;
    property LibraryPath : String read GetLibraryPath;
    { read and set by SchItem }
    function GetLibReference : String;
    procedure SetLibReference(Value : String);
    property LibReference : String read GetLibReference write SetLibReference;
    { read and set by SchKey }
    function GetLocation : TPoint;
    procedure SetLocation(Value : TPoint);
    property Location : TPoint read GetLocation write SetLocation;
    { read and set by AddPartSimModel }
    function GetMapAsString : String;
    procedure SetMapAsString(Value : String);
    property MapAsString : String read GetMapAsString write SetMapAsString;
    { read and set by CmdSchPlacePart }
    function GetModelName : String;
    procedure SetModelName(Value : String);
    property ModelName : String read GetModelName write SetModelName;
    { read and set by CmdSchPlacePart }
    function GetModelType : String;
    procedure SetModelType(Value : String);
    property ModelType : String read GetModelType write SetModelType;
    { called by SchOp }
    procedure MoveByXY(A1 : Variant; A2 : Variant);
    { called by CmdSimPart }
    procedure MoveToXY(A1 : Variant; A2 : Variant);
    { read and set by SchOp }
    function GetName : String;
    procedure SetName(Value : String);
    property Name : String read GetName write SetName;
    { read by SchKind }
    function GetObjectId : Integer;
    property ObjectId : Integer read GetObjectId;
    { read and set by SchQuad }
    function GetOrientation : Integer;
    procedure SetOrientation(Value : Integer);
    property Orientation : Integer read GetOrientation write SetOrientation;
    { read and set by CmdReadSymbol }
    function GetOwnerPartDisplayMode : Integer;
    procedure SetOwnerPartDisplayMode(Value : Integer);
    property OwnerPartDisplayMode : Integer read GetOwnerPartDisplayMode write SetOwnerPartDisplayMode;
    { read and set by CmdCreateSymbol }
    function GetOwnerPartId : Integer;
    procedure SetOwnerPartId(Value : Integer);
    property OwnerPartId : Integer read GetOwnerPartId write SetOwnerPartId;
    { read and set by AddPartSimModel }
    function GetParameters : String;
    procedure SetParameters(Value : String);
    property Parameters : String read GetParameters write SetParameters;
    { read by SchCurrentFootprint }
    function GetPartCount : Integer;
    property PartCount : Integer read GetPartCount;
    { read and set by PinEnd }
    function GetPinLength : Integer;
    procedure SetPinLength(Value : Integer);
    property PinLength : Integer read GetPinLength write SetPinLength;
    { read by CmdCloneSymbol }
    function GetPrimitiveCount : Integer;
    property PrimitiveCount : Integer read GetPrimitiveCount;
    { called by RemoveAllImplementations }
    procedure RemoveSchImplementation(A1 : Variant);
    { called by SchOp }
    procedure RemoveSchObject(A1 : ISch_GraphicalObject);
    { read by CmdCloneSymbol }
    function GetReplicate : ISch_GraphicalObject;
    property Replicate : ISch_GraphicalObject read GetReplicate;
    { turns a part about a point by quarter turns }
    procedure RotateBy90(Center : TPoint; Times : Integer);
    { read by SchItem }
    function GetSchIterator_Create : ISch_Iterator;
    property SchIterator_Create : ISch_Iterator read GetSchIterator_Create;
    { called by SchItem }
    procedure SchIterator_Destroy(A1 : ISch_Iterator);
    { read and set by CmdSelection }
    function GetSelection : Boolean;
    procedure SetSelection(Value : Boolean);
    property Selection : Boolean read GetSelection write SetSelection;
    { read by SchParts: the workspace library a part came from }
    function GetSourceLibraryName : String;
    property SourceLibraryName : String read GetSourceLibraryName;
    { read by SchItem }
    function GetSheetFileName : Variant;
    property SheetFileName : Variant read GetSheetFileName;
    { read by SchItem }
    function GetSheetName : Variant;
    property SheetName : Variant read GetSheetName;
    { read and set by SchEntries }
    function GetSide : Integer;
    procedure SetSide(Value : Integer);
    property Side : Integer read GetSide write SetSide;
    { read and set by SchItem }
    function GetText : String;
    procedure SetText(Value : String);
    property Text : String read GetText write SetText;
    { read by SchCurrentFootprint }
    function GetUniqueId : String;
    property UniqueId : String read GetUniqueId;
    { read and set by CmdBuildSchematic }
    function GetVertex(I1 : Integer) : TPoint;
    procedure SetVertex(I1 : Integer; Value : TPoint);
    property Vertex[I1 : Integer] : TPoint read GetVertex write SetVertex;
    { read and set by CmdBuildSchematic }
    function GetVerticesCount : Integer;
    procedure SetVerticesCount(Value : Integer);
    property VerticesCount : Integer read GetVerticesCount write SetVerticesCount;
    { read by SchKey }
    function GetWidth : Integer;
    property Width : Integer read GetWidth;
    { read and set by AddSheetTextFrame }
    function GetWordWrap : Boolean;
    procedure SetWordWrap(Value : Boolean);
    property WordWrap : Boolean read GetWordWrap write SetWordWrap;
    { read and set by SchKey }
    function GetXSize : Integer;
    procedure SetXSize(Value : Integer);
    property XSize : Integer read GetXSize write SetXSize;
    { read and set by SchKey }
    function GetYSize : Integer;
    procedure SetYSize(Value : Integer);
    property YSize : Integer read GetYSize write SetYSize;
  end;

  { Walks the objects of a sheet, library or part by kind }
  ISch_Iterator = interface
    { called by CmdLibList }
    procedure AddFilter_ObjectSet(A1 : TObjectSet);
    { read by CmdLibList }
    function GetFirstSchObject : ISch_GraphicalObject;
    property FirstSchObject : ISch_GraphicalObject read GetFirstSchObject;
    { read by CmdLibList }
    function GetNextSchObject : ISch_GraphicalObject;
    property NextSchObject : ISch_GraphicalObject read GetNextSchObject;
    { called by SheetParamNamed }
    procedure SetState_IterationDepth(A1 : Variant);
  end;

  { A schematic sheet or schematic library: its objects, sheet size and its add and remove calls }
  ISch_Document = interface
    { called by CmdCloneSymbol }
    procedure AddSchComponent(A1 : ISch_GraphicalObject);
    { called by CmdSheetSymbol }
    procedure AddSchObject(A1 : ISch_GraphicalObject);
    { read and set by CmdCloneSymbol }
    function GetCurrentSchComponent : ISch_GraphicalObject;
    procedure SetCurrentSchComponent(Value : ISch_GraphicalObject);
    property CurrentSchComponent : ISch_GraphicalObject read GetCurrentSchComponent write SetCurrentSchComponent;
    { read and set by CmdSchDump }
    function GetCustomX : Integer;
    procedure SetCustomX(Value : Integer);
    property CustomX : Integer read GetCustomX write SetCustomX;
    { read and set by CmdSchDump }
    function GetCustomY : Integer;
    procedure SetCustomY(Value : Integer);
    property CustomY : Integer read GetCustomY write SetCustomY;
    { read by CmdSchDump }
    function GetDocumentName : String;
    property DocumentName : String read GetDocumentName;
    { called by CmdSchOps }
    procedure GraphicallyInvalidate;
    { read by SchPlace }
    function GetI_ObjectAddress : Variant;
    property I_ObjectAddress : Variant read GetI_ObjectAddress;
    { read by CurrentSchLib }
    function GetObjectID : Variant;
    property ObjectID : Variant read GetObjectID;
    { called by SchPlace }
    procedure RegisterSchObjectInContainer(A1 : ISch_GraphicalObject);
    { called by CmdRemoveSymbol }
    procedure RemoveSchComponent(A1 : ISch_GraphicalObject);
    { called by SchOp }
    procedure RemoveSchObject(A1 : ISch_GraphicalObject);
    { read by CmdSchDump }
    function GetSchIterator_Create : ISch_Iterator;
    property SchIterator_Create : ISch_Iterator read GetSchIterator_Create;
    { called by CmdSchDump }
    procedure SchIterator_Destroy(A1 : ISch_Iterator);
    { read by CmdLibList }
    function GetSchLibIterator_Create : ISch_Iterator;
    property SchLibIterator_Create : ISch_Iterator read GetSchLibIterator_Create;
    { read and set by CmdSchDump }
    function GetSheetStyle : Integer;
    procedure SetSheetStyle(Value : Integer);
    property SheetStyle : Integer read GetSheetStyle write SetSheetStyle;
    { read and set by CmdSchDump }
    function GetUseCustomSheet : Boolean;
    procedure SetUseCustomSheet(Value : Boolean);
    property UseCustomSheet : Boolean read GetUseCustomSheet write SetUseCustomSheet;
    { read and set by CmdSchDump }
    function GetWorkspaceOrientation : Integer;
    procedure SetWorkspaceOrientation(Value : Integer);
    property WorkspaceOrientation : Integer read GetWorkspaceOrientation write SetWorkspaceOrientation;
  end;

  { The schematic editor: current sheet, the object factory, the robot that records changes }
  ISch_Server = interface
    { read by CurrentSchLib }
    function GetGetCurrentSchDocument : ISch_Document;
    property GetCurrentSchDocument : ISch_Document read GetGetCurrentSchDocument;
    { its answer is read by CmdBuildSchematic }
    function GetSchDocumentByPath(A1 : Variant) : ISch_Document;
    { its answer is read by CmdPlaceOnSch }
    function LoadComponentFromLibrary(A1 : Variant; A2 : Variant) : ISch_GraphicalObject;
    { read by CmdSchOps }
    function GetProcessControl : Variant;
    property ProcessControl : Variant read GetProcessControl;
    { read by SchPlace }
    function GetRobotManager : Variant;
    property RobotManager : Variant read GetRobotManager;
    { its answer is read by SchOp }
    function SchObjectFactory(A1 : Variant; A2 : Variant) : ISch_GraphicalObject;
  end;

  { Takes the change messages that make an added object part of the sheet's undo history }
  ISch_RobotManager = interface
  end;

  { An open document of any kind: its file, kind, change flag, save and close }
  IServerDocument = interface
    { called by CmdSaveDoc }
    procedure DoFileSave(A1 : Variant);
    { its answer is read by CmdDimWork }
    function DoSafeChangeFileNameAndSave(A1 : Variant; A2 : Variant) : Boolean;
    { read by CmdDocs }
    function GetFileName : String;
    property FileName : String read GetFileName;
    { read by CmdDocs }
    function GetKind : String;
    property Kind : String read GetKind;
    { read and set by CmdSaveDoc }
    function GetModified : Boolean;
    procedure SetModified(Value : Boolean);
    property Modified : Boolean read GetModified write SetModified;
    { called by CmdPanelize }
    procedure SetFileName(A1 : Variant);
  end;

  { One editor module of Zeziru and its open views }
  IServerModule = interface
    { read by CmdDocs }
    function GetDocumentCount : Variant;
    property DocumentCount : Variant read GetDocumentCount;
    { its answer is read by CmdDocs }
    function Documents(A1 : Variant) : IServerDocument;
  end;

  { The document client: open, find, show and close documents, the current view }
  IClient = interface
    { called by CmdCloseDocument }
    procedure CloseDocument(A1 : IServerDocument);
    { read by CmdLibSelect }
    function GetCurrentView : Variant;
    property CurrentView : Variant read GetCurrentView;
    { its answer is read by CmdSaveDoc }
    function GetDocumentByPath(A1 : Variant) : IServerDocument;
    { read by CmdState }
    function GetGetProductEdition : String;
    property GetProductEdition : String read GetGetProductEdition;
    { read by CmdState }
    function GetGetProductVersion : String;
    property GetProductVersion : String read GetGetProductVersion;
    { its answer is read by CmdOpen }
    function OpenDocument(A1 : Variant; A2 : Variant) : IServerDocument;
    { its answer is read by CmdBuildBoard }
    function OpenNewDocument(A1 : Variant; A2 : Variant; A3 : Variant; A4 : Variant) : IServerDocument;
    { its answer is read by CmdDocs }
    function ServerModuleByIndex(A1 : Variant) : IServerModule;
    { read by CmdDocs }
    function GetServerModuleCount : Variant;
    property ServerModuleCount : Variant read GetServerModuleCount;
    { called by CmdOpen }
    procedure ShowDocument(A1 : IServerDocument);
  end;

  { The open workspace: its projects, the focused project and document, the Messages panel }
  IWorkspace = interface
    { read by CmdCompile }
    function GetDM_FocusedProject : IProject;
    property DM_FocusedProject : IProject read GetDM_FocusedProject;
    { read by CmdWorkspaceInfo }
    function GetDM_IsModified : Boolean;
    property DM_IsModified : Boolean read GetDM_IsModified;
    { its answer is read by CmdCompile }
    function DM_Messages(A1 : Variant) : IMessageItem;
    { read by CmdCompile }
    function GetDM_MessagesCount : Integer;
    property DM_MessagesCount : Integer read GetDM_MessagesCount;
    { its answer is read by CmdCompileIntLib }
    function DM_OpenProject(A1 : Variant; A2 : Variant) : IProject;
    { read by CmdWorkspaceInfo }
    function GetDM_ProjectCount : Variant;
    property DM_ProjectCount : Variant read GetDM_ProjectCount;
    { its answer is read by CmdWorkspaceInfo }
    function DM_Projects(A1 : Variant) : IProject;
    { called by CmdWorkspaceSetUnmodified }
    procedure DM_SetModified(A1 : Variant);
    { read by CmdWorkspaceInfo }
    function GetDM_WorkspaceFullPath : String;
    property DM_WorkspaceFullPath : String read GetDM_WorkspaceFullPath;
  end;

  { A project of the workspace: its documents, variants, compile and the flattened netlist }
  IProject = interface
    { called by CmdCompile }
    procedure DM_Compile;
    { read by CmdProjectNets }
    function GetDM_DocumentFlattened : IDocument;
    property DM_DocumentFlattened : IDocument read GetDM_DocumentFlattened;
    { read by CmdCompileIntLib }
    function GetDM_GetOutputPath : String;
    property DM_GetOutputPath : String read GetDM_GetOutputPath;
    { read by ProjectNameOf }
    function GetDM_LogicalDocumentCount : Variant;
    property DM_LogicalDocumentCount : Variant read GetDM_LogicalDocumentCount;
    { its answer is read by ProjectNameOf }
    function DM_LogicalDocuments(A1 : Variant) : Variant;
    { read by ProjectNameOf }
    function GetDM_ProjectFullPath : String;
    property DM_ProjectFullPath : String read GetDM_ProjectFullPath;
    { read by CmdProjectVariants }
    function GetDM_ProjectVariantCount : Variant;
    property DM_ProjectVariantCount : Variant read GetDM_ProjectVariantCount;
    { its answer is read by CmdProjectVariants }
    function DM_ProjectVariants(A1 : Variant) : IProjectVariant;
  end;

  { One assembly variant of a project and its changed components }
  IProjectVariant = interface
    { read by CmdProjectVariants }
    function GetDM_Description : String;
    property DM_Description : String read GetDM_Description;
    { read by CmdProjectVariants }
    function GetDM_VariatedComponentCount : Variant;
    property DM_VariatedComponentCount : Variant read GetDM_VariatedComponentCount;
    { its answer is read by CmdProjectVariants }
    function DM_VariatedComponents(A1 : Variant) : IComponentVariation;
  end;

  { How one component differs in a variant }
  IComponentVariation = interface
    { read by CmdProjectVariants }
    function GetDM_PhysicalDesignator : String;
    property DM_PhysicalDesignator : String read GetDM_PhysicalDesignator;
    { read by CmdProjectVariants }
    function GetDM_VariationKind : Integer;
    property DM_VariationKind : Integer read GetDM_VariationKind;
  end;

  { A compiled document of a project, the flattened netlist among them }
  IDocument = interface
    { read by CmdProjectNets }
    function GetDM_NetCount : Integer;
    property DM_NetCount : Integer read GetDM_NetCount;
    { its answer is read by CmdProjectNets }
    function DM_Nets(A1 : Variant) : INet;
  end;

  { A compiled net and its pins }
  INet = interface
    { read by CmdProjectNets }
    function GetDM_NetName : String;
    property DM_NetName : String read GetDM_NetName;
    { read by CmdProjectNets }
    function GetDM_PinCount : Variant;
    property DM_PinCount : Variant read GetDM_PinCount;
    { its answer is read by CmdProjectNets }
    function DM_Pins(A1 : Variant) : Variant;
  end;

  { One line of the Messages panel }
  IMessageItem = interface
    { read by CmdCompile }
    function GetDocumentName : String;
    property DocumentName : String read GetDocumentName;
    { read by CmdCompile }
    function GetMessageClass : String;
    property MessageClass : String read GetMessageClass;
    { read by CmdCompile }
    function GetSource : String;
    property Source : String read GetSource;
    { read by CmdCompile }
    function GetText : String;
    property Text : String read GetText;
  end;

  { The installed libraries and the components they hold }
  IIntegratedLibraryManager = interface
    { read by CmdListInstalledLibraries }
    function GetInstalledLibraryCount : Integer;
    property InstalledLibraryCount : Integer read GetInstalledLibraryCount;
    { its answer is read by CmdListInstalledLibraries }
    function InstalledLibraryPath(A1 : Variant) : String;
    { called by CmdInstallLibrary }
    procedure InstallLibrary(A1 : Variant);
    { called by CmdUninstallLibrary }
    procedure UninstallLibrary(A1 : Variant);
  end;

  { The application itself, asked to handle its pending messages }
  IApplicationObject = interface
    { called by StartAgent }
    procedure ProcessMessages;
  end;
  { _Track: one of the board objects, members late-bound as in the script engine }
  IPCB_Track = IPCB_Primitive;
  { _Arc: one of the board objects, members late-bound as in the script engine }
  IPCB_Arc = IPCB_Primitive;
  { _Via: one of the board objects, members late-bound as in the script engine }
  IPCB_Via = IPCB_Primitive;
  { _Pad: one of the board objects, members late-bound as in the script engine }
  IPCB_Pad = IPCB_Primitive;
  { _Text: one of the board objects, members late-bound as in the script engine }
  IPCB_Text = IPCB_Primitive;
  { _Fill: one of the board objects, members late-bound as in the script engine }
  IPCB_Fill = IPCB_Primitive;
  { _Region: one of the board objects, members late-bound as in the script engine }
  IPCB_Region = IPCB_Primitive;
  { _Polygon: one of the board objects, members late-bound as in the script engine }
  IPCB_Polygon = IPCB_Primitive;
  { _Dimension: one of the board objects, members late-bound as in the script engine }
  IPCB_Dimension = IPCB_Primitive;
  { _ComponentBody: one of the board objects, members late-bound as in the script engine }
  IPCB_ComponentBody = IPCB_Primitive;
  { _EmbeddedBoard: one of the board objects, members late-bound as in the script engine }
  IPCB_EmbeddedBoard = IPCB_Primitive;
  { _BoardOutline: one of the board objects, members late-bound as in the script engine }
  IPCB_BoardOutline = IPCB_Primitive;
  { _Violation: one of the board objects, members late-bound as in the script engine }
  IPCB_Violation = IPCB_Primitive;
  { _Rule: one of the board objects, members late-bound as in the script engine }
  IPCB_Rule = IPCB_Primitive;
  { _ObjectClass: one of the board objects, members late-bound as in the script engine }
  IPCB_ObjectClass = IPCB_Primitive;
  { _Net: one of the board objects, members late-bound as in the script engine }
  IPCB_Net = IPCB_Primitive;
  { _DifferentialPair: one of the board objects, members late-bound as in the script engine }
  IPCB_DifferentialPair = IPCB_Primitive;
  { _Component: one of the board objects, members late-bound as in the script engine }
  IPCB_Component = IPCB_Primitive;
  { _LibComponent: one of the board objects, members late-bound as in the script engine }
  IPCB_LibComponent = IPCB_Primitive;
  { _PolygonConnectStyleRule: one of the board objects, members late-bound as in the script engine }
  IPCB_PolygonConnectStyleRule = IPCB_Primitive;
  { _ConfinementConstraint: one of the board objects, members late-bound as in the script engine }
  IPCB_ConfinementConstraint = IPCB_Primitive;
  { _MechanicalLayer: one of the layer objects, members late-bound as in the script engine }
  IPCB_MechanicalLayer = IPCB_LayerObject;
  { _Pin: one of the schematic objects, members late-bound as in the script engine }
  ISch_Pin = ISch_GraphicalObject;
  { _Parameter: one of the schematic objects, members late-bound as in the script engine }
  ISch_Parameter = ISch_GraphicalObject;
  { _Implementation: one of the schematic objects, members late-bound as in the script engine }
  ISch_Implementation = ISch_GraphicalObject;
  { _Line: one of the schematic objects, members late-bound as in the script engine }
  ISch_Line = ISch_GraphicalObject;
  { _Polyline: one of the schematic objects, members late-bound as in the script engine }
  ISch_Polyline = ISch_GraphicalObject;
  { _Port: one of the schematic objects, members late-bound as in the script engine }
  ISch_Port = ISch_GraphicalObject;
  { _Rectangle: one of the schematic objects, members late-bound as in the script engine }
  ISch_Rectangle = ISch_GraphicalObject;
  { _SheetEntry: one of the schematic objects, members late-bound as in the script engine }
  ISch_SheetEntry = ISch_GraphicalObject;
  { _SheetSymbol: one of the schematic objects, members late-bound as in the script engine }
  ISch_SheetSymbol = ISch_GraphicalObject;
  { _TextFrame: one of the schematic objects, members late-bound as in the script engine }
  ISch_TextFrame = ISch_GraphicalObject;
  { _Lib: one of the document objects, members late-bound as in the script engine }
  ISch_Lib = ISch_Document;
  { _Component: one of the schematic objects, members late-bound as in the script engine }
  ISch_Component = ISch_GraphicalObject;

const
  eTopLayer = 1;  { the top copper layer, first of the copper range }
  eMidLayer1 = 2;  { first inner signal layer; inner layer N is eMidLayer1 + N - 1 }
  eBottomLayer = 32;  { the bottom copper layer, last of the copper range }
  eTopOverlay = 33;  { top silkscreen }
  eBottomOverlay = 34;  { bottom silkscreen }
  eTopPaste = 35;  { top paste mask }
  eBottomPaste = 36;  { bottom paste mask }
  eTopSolder = 37;  { top solder mask }
  eBottomSolder = 38;  { bottom solder mask }
  eInternalPlane1 = 39;  { first plane layer; plane N is eInternalPlane1 + N - 1 }
  eInternalPlane16 = 54;  { last plane layer }
  eKeepOutLayer = 56;  { the keep-out layer }
  eMechanical1 = 57;  { first mechanical layer }
  eMechanical16 = 72;  { last mechanical layer }
  eMultiLayer = 74;  { through-hole pads and vias; the last layer the template walks }
  eArcObject = 101;  { board object kind: iterator filters, the factory and ObjectId tests }
  ePadObject = 102;  { board object kind: iterator filters, the factory and ObjectId tests }
  eViaObject = 103;  { board object kind: iterator filters, the factory and ObjectId tests }
  eTrackObject = 104;  { board object kind: iterator filters, the factory and ObjectId tests }
  eTextObject = 105;  { board object kind: iterator filters, the factory and ObjectId tests }
  eFillObject = 106;  { board object kind: iterator filters, the factory and ObjectId tests }
  eComponentObject = 107;  { board object kind: iterator filters, the factory and ObjectId tests }
  eNetObject = 108;  { board object kind: iterator filters, the factory and ObjectId tests }
  ePolyObject = 109;  { board object kind: iterator filters, the factory and ObjectId tests }
  eDimensionObject = 110;  { board object kind: iterator filters, the factory and ObjectId tests }
  eRuleObject = 111;  { board object kind: iterator filters, the factory and ObjectId tests }
  eClassObject = 112;  { board object kind: iterator filters, the factory and ObjectId tests }
  eDifferentialPairObject = 113;  { board object kind: iterator filters, the factory and ObjectId tests }
  eViolationObject = 114;  { board object kind: iterator filters, the factory and ObjectId tests }
  eRegionObject = 115;  { board object kind: iterator filters, the factory and ObjectId tests }
  eComponentBodyObject = 116;  { board object kind: iterator filters, the factory and ObjectId tests }
  eEmbeddedBoardObject = 117;  { board object kind: iterator filters, the factory and ObjectId tests }
  eSchComponent = 118;  { schematic object kind: iterator filters, the factory and ObjectId tests }
  ePin = 119;  { schematic object kind: iterator filters, the factory and ObjectId tests }
  eParameter = 120;  { schematic object kind: iterator filters, the factory and ObjectId tests }
  eImplementation = 121;  { schematic object kind: iterator filters, the factory and ObjectId tests }
  eWire = 122;  { schematic object kind: iterator filters, the factory and ObjectId tests }
  eBus = 123;  { schematic object kind: iterator filters, the factory and ObjectId tests }
  eBusEntry = 124;  { schematic object kind: iterator filters, the factory and ObjectId tests }
  eJunction = 125;  { schematic object kind: iterator filters, the factory and ObjectId tests }
  eLabel = 126;  { schematic object kind: iterator filters, the factory and ObjectId tests }
  eNetlabel = 127;  { schematic object kind: iterator filters, the factory and ObjectId tests }
  ePort = 128;  { schematic object kind: iterator filters, the factory and ObjectId tests }
  ePowerObject = 129;  { schematic object kind: iterator filters, the factory and ObjectId tests }
  eSheetSymbol = 130;  { schematic object kind: iterator filters, the factory and ObjectId tests }
  eSheetEntry = 131;  { schematic object kind: iterator filters, the factory and ObjectId tests }
  eNoERC = 132;  { schematic object kind: iterator filters, the factory and ObjectId tests }
  eLine = 133;  { schematic object kind: iterator filters, the factory and ObjectId tests }
  ePolyline = 134;  { schematic object kind: iterator filters, the factory and ObjectId tests }
  eRectangle = 135;  { schematic object kind: iterator filters, the factory and ObjectId tests }
  eTextFrame = 136;  { schematic object kind: iterator filters, the factory and ObjectId tests }
  eSchLib = 137;  { schematic object kind: iterator filters, the factory and ObjectId tests }
  eNoDimension = 201;  { the dimension kind the board factory takes for objects that are not dimensions }
  eCreate_Default = 202;  { the factory mode the template creates every object with }
  eProcessAll = 203;  { iterator method: every object of the filtered kinds }
  eProcessFree = 204;  { iterator method: only objects outside components }
  eIterateFirstLevel = 205;  { schematic iterator depth: only the direct children }
  eRotate0 = 0;  { schematic orientation: right }
  eRotate90 = 1;  { schematic orientation: up }
  eRotate180 = 2;  { schematic orientation: left }
  eRotate270 = 3;  { schematic orientation: down }
  eRightAlign = 210;  { port alignment to the right }
  eRounded = 211;  { pad shape round }
  eRectangular = 212;  { pad shape rectangle }
  eOctagonal = 213;  { pad shape octagon }
  eRoundedRectangular = 214;  { pad shape rounded rectangle }
  ePolySegmentLine = 215;  { pour outline segment: a straight corner }
  ePolySegmentArc = 216;  { pour outline segment: an arc }
  ePolySolid = 217;  { pour fill: solid }
  ePolyHatch90 = 218;  { pour fill: hatched at 90 degrees }
  ePolyHatch45 = 219;  { pour fill: hatched at 45 degrees }
  ePolyNoHatch = 220;  { pour fill: outline only }
  ePolygonPourOver_None = 221;  { pour over nothing }
  ePolygonPourOver_SameNet = 222;  { pour over same-net objects }
  eReliefConnectToPlane = 223;  { polygon connect style: thermal relief }
  eDirectConnectToPlane = 224;  { polygon connect style: direct }
  eNoConnect = 225;  { polygon connect style: none }
  eClassMemberKind_Net = 226;  { object class of nets }
  eClassMemberKind_Component = 227;  { object class of components }
  eRule_Clearance = 0;  { rule kind: clearance }
  eRule_MaxMinWidth = 2;  { rule kind: track width }
  eRule_MaxMinLength = 3;  { rule kind: net length }
  eRule_MatchedLengths = 4;  { rule kind: matched lengths }
  eRule_ConfinementConstraint = 232;  { rule kind: room }
  eRule_PolygonConnectStyle = 20;  { rule kind: polygon connect }
  eRule_RoutingViaStyle = 11;  { rule kind: via style }
  eRule_MinimumAnnularRing = 235;  { rule kind: annular ring }
  eRule_MaxMinHoleSize = 42;  { rule kind: hole size }
  eRule_HoleToHoleClearance = 52;  { rule kind: hole to hole }
  eRule_DifferentialPairsRouting = 51;  { rule kind: differential pair routing }
  eRule_BoardOutlineClearance = 239;  { rule kind: board outline clearance }
  eAutoPos_Manual = 240;  { designator and comment placed by hand }
  eSheetA4 = 241;  { sheet style A4 }
  eSheetB = 242;  { sheet style B }
  eRegionKind_PolygonCutout = 243;  { region kind: a pour cutout }
  eMaskExpansionMode_Manual = 244;  { mask expansion set on the pad }
  eConfineIn = 245;  { room kind: keep the members inside }
  eBoardSide_Top = 246;  { 3D body projected from the top }
  eBoardSide_Bottom = 247;  { 3D body projected from the bottom }
  c_Broadcast = 248;  { message destination: every robot }
  c_NoEventData = 249;  { message without data }
  PCBM_BoardRegisteration = 250;  { board message: a new object was added }
  PCBM_BeginModify = 251;  { board message: an object is about to change }
  PCBM_EndModify = 252;  { board message: an object changed }
  SCHM_PrimitiveRegistration = 253;  { schematic message: a new object was added }
  rfReplaceAll = 250;  { StringReplace flag: replace every occurrence }

var
  { the board editor: current board and library, the object factory, modification messages }
  PCBServer : IPCB_Server;
  { the schematic editor: current sheet, the object factory, robot messages; nil when not loaded }
  SchServer : ISch_Server;
  { the document client: open, find, show and close documents }
  Client : IClient;
  { turns a mechanical layer number into its layer }
  LayerUtils : IPCB_LayerUtils;
  { lets Zeziru handle its messages while the loop waits }
  Application : IApplicationObject;

{ a filter set of one kind or layer }
function MkSet(A : Integer) : TObjectSet; overload;
{ a filter set of two kinds }
function MkSet(A, B : Integer) : TObjectSet; overload;
{ a filter set of three kinds }
function MkSet(A, B, C : Integer) : TObjectSet; overload;
{ a filter set of 4 kinds }
function MkSet(A, B, C, D : Integer) : TObjectSet; overload;
{ a filter set of 5 kinds }
function MkSet(A, B, C, D, E : Integer) : TObjectSet; overload;
{ a filter set of 6 kinds }
function MkSet(A, B, C, D, E, F : Integer) : TObjectSet; overload;
{ a filter set of 7 kinds }
function MkSet(A, B, C, D, E, F, G : Integer) : TObjectSet; overload;
{ a filter set of 8 kinds }
function MkSet(A, B, C, D, E, F, G, H : Integer) : TObjectSet; overload;
{ a filter set of 9 kinds }
function MkSet(A, B, C, D, E, F, G, H, I : Integer) : TObjectSet; overload;
{ a filter set of 10 kinds }
function MkSet(A, B, C, D, E, F, G, H, I, J : Integer) : TObjectSet; overload;
{ a filter set of 11 kinds }
function MkSet(A, B, C, D, E, F, G, H, I, J, K : Integer) : TObjectSet; overload;
{ the layer filter of every layer }
function AllLayers : TObjectSet;
{ the kind filter of every board kind }
function AllObjects : TObjectSet;
{ mils to board units }
function MilsToCoord(Mils : Double) : TCoord;
{ millimetres to board units }
function MMsToCoord(MMs : Double) : TCoord;
{ board units to mils }
function CoordToMils(C : TCoord) : Double;
{ board units to millimetres }
function CoordToMMs(C : TCoord) : Double;
{ a layer from its display name }
function String2Layer(Name : String) : TLayer;
{ the display name of a layer }
function Layer2String(Layer : TLayer) : String;
{ a room box from four corners }
function RectToCoordRect(R : TRect) : TCoordRect;
{ clears the parameters of the next process run }
procedure ResetParameters;
{ adds one Name=Value parameter to the next process run }
procedure AddStringParameter(Name, Value : String);
{ runs one Zeziru process with the parameters added since the last reset }
procedure RunProcess(Process : String);
{ the open workspace with its projects and messages }
function GetWorkspace : IWorkspace;
{ the installed libraries and their components }
function IntegratedLibraryManager : IIntegratedLibraryManager;
{ whether a file lies at a path on Zeziru's disk; read by CmdOpen, the loop and the library commands }
function FileExists(Name : String) : Boolean;
{ a new unsaved document of kind PCB, SCH, PCBLIB or SCHLIB }
function CreateNewDocumentFromDocumentKind(Kind : String) : IServerDocument;
{ the text of the exception an except block caught }
function ExceptionMessage : String;
{ copies a built library next to its project }
function CopyFile(Source, Target : String; FailIfExists : Boolean) : Boolean;
{ milliseconds since Zeziru started, for the heartbeat and idle time }
function GetTickCount : Cardinal;
{ text replacement; the script engine takes its flags as a set made by MkSet }
function StringReplace(S, OldPattern, NewPattern : String; Flags : TObjectSet) : String;
{ shows a message box; callers' scripts run by the agent's eval use it }
procedure ShowMessage(Text : String);
{ the first entry of a folder on Zeziru's disk that a pattern (folder and
  wildcard) names; 0 when there is one. Read by NewestSdf }
function FindFirst(Path : String; Attr : Integer; var Rec : TSearchRec) : Integer;
{ the next entry of the listing FindFirst began; 0 when there is one }
function FindNext(var Rec : TSearchRec) : Integer;
{ ends a listing FindFirst began }
procedure FindClose(var Rec : TSearchRec);
{ the last-write time of a file on Zeziru's disk, in the form FindFirst gives
  it (FileDateToDateTime reads both); read by NewestSdf }
function FileAge(Name : String) : Int64;
{ removes a file from Zeziru's disk; False when it could not; called by ServeRequest }
function DeleteFile(Name : String) : Boolean;
{ renames a file on Zeziru's disk, replacing; False when it could not; called by WriteResponse }
function RenameFile(OldName, NewName : String) : Boolean;
{ makes a folder and its parents on Zeziru's disk; called by AgentBegins }
function ForceDirectories(Name : String) : Boolean;
{ waits Ms milliseconds on Zeziru's main thread; called by StartAgent }
procedure Sleep(Ms : Cardinal);

implementation

{$I ZeziruScriptCommon.inc}

function String2Layer(Name : String) : TLayer;
begin
  Result := 0;
end;

function Layer2String(Layer : TLayer) : String;
begin
  Result := '';
end;

procedure ResetParameters;
begin
end;

procedure AddStringParameter(Name, Value : String);
begin
end;

procedure RunProcess(Process : String);
begin
end;

function GetWorkspace : IWorkspace;
begin
  Result := nil;
end;

function IntegratedLibraryManager : IIntegratedLibraryManager;
begin
  Result := nil;
end;

function FileExists(Name : String) : Boolean;
begin
  Result := False;
end;

function CreateNewDocumentFromDocumentKind(Kind : String) : IServerDocument;
begin
  Result := nil;
end;

function ExceptionMessage : String;
begin
  Result := '';
end;

function CopyFile(Source, Target : String; FailIfExists : Boolean) : Boolean;
begin
  Result := False;
end;

function GetTickCount : Cardinal;
begin
  Result := 0;
end;

procedure ShowMessage(Text : String);
begin
end;

function FindFirst(Path : String; Attr : Integer; var Rec : TSearchRec) : Integer;
begin
  Result := -1;
end;

function FindNext(var Rec : TSearchRec) : Integer;
begin
  Result := -1;
end;

procedure FindClose(var Rec : TSearchRec);
begin
end;

function FileAge(Name : String) : Int64;
begin
  Result := -1;
end;

procedure TStringList.LoadFromFile(const FileName : String);
begin
  inherited LoadFromFile(FileName);
end;

procedure TStringList.SaveToFile(const FileName : String);
begin
  inherited SaveToFile(FileName);
end;

function DeleteFile(Name : String) : Boolean;
begin
  Result := False;
end;

function RenameFile(OldName, NewName : String) : Boolean;
begin
  Result := False;
end;

function ForceDirectories(Name : String) : Boolean;
begin
  Result := False;
end;

procedure Sleep(Ms : Cardinal);
begin
end;

end.
